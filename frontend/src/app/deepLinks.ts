// "halvex-remote://" links sent by the agent's web pages (or by anything else on the machine:
// a connect link is only a proposal until the user confirms it).
import { create } from "zustand";
import { useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";

export type DeepLink =
  | { kind: "open"; connectionId: string }
  | { kind: "connect"; host: string; name: string | null; protocol: "ssh" | "rdp" | null; port: number | null };

export interface ConnectProposal {
  name: string;
  host: string;
  protocol: "ssh" | "rdp";
  port: number;
}

const ID_RE = /^[A-Za-z0-9-]{1,64}$/;
const HOST_RE = /^[A-Za-z0-9._:-]{1,255}$/;

export function parseDeepLink(text: string): DeepLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "halvex-remote:") return null;
  const action = (url.host || url.pathname.replace(/^\/+/, "")).replace(/\/+$/, "");
  const q = url.searchParams;
  if (action === "open") {
    const id = q.get("connection") ?? "";
    return ID_RE.test(id) ? { kind: "open", connectionId: id } : null;
  }
  if (action === "connect") {
    const host = (q.get("host") ?? "").trim();
    if (!HOST_RE.test(host)) return null;
    const p = q.get("protocol");
    const protocol = p === "ssh" || p === "rdp" ? p : null;
    const portText = q.get("port") ?? "";
    const portNum = /^\d+$/.test(portText) ? Number(portText) : NaN;
    const port = Number.isInteger(portNum) && portNum >= 1 && portNum <= 65535 ? portNum : null;
    const name = Array.from((q.get("name") ?? "").trim()).slice(0, 120).join("");
    return { kind: "connect", host, name: name === "" ? null : name, protocol, port };
  }
  return null;
}

/** The link waiting for an unlock, and the connect proposal waiting for a confirmation. */
interface DeepLinkState {
  pending: DeepLink | null;
  proposal: ConnectProposal | null;
}

export const useDeepLinkState = create<DeepLinkState>()(() => ({ pending: null, proposal: null }));

function focusConnection(id: string, name: string) {
  const store = useAppStore.getState();
  store.selectConnection(id);
  store.pushToast(`Ombix : « ${name} »`, "Se connecter", () => void useAppStore.getState().openConnectionSession(id));
}

export function handleDeepLink(link: DeepLink): void {
  const vault = useAppStore.getState().vault;
  if (!vault) return;
  if (link.kind === "open") {
    const c = vault.connections.find((x) => x.id === link.connectionId);
    if (c) focusConnection(c.id, c.name);
    else useAppStore.getState().pushToast("Ombix : connexion introuvable dans ce coffre.");
    return;
  }
  const host = link.host.toLowerCase();
  const sameHost = vault.connections.filter((c) => c.host.trim().toLowerCase() === host);
  const found = (link.protocol ? sameHost.find((c) => c.protocol === link.protocol) : undefined) ?? sameHost[0];
  if (found) {
    focusConnection(found.id, found.name);
    return;
  }
  const protocol = link.protocol ?? "ssh";
  useDeepLinkState.setState({
    proposal: {
      name: link.name ?? link.host,
      host: link.host,
      protocol,
      port: link.port ?? (protocol === "rdp" ? 3389 : 22),
    },
  });
}

/** Adds the proposed record: the only step of a connect link that writes the vault. */
export function acceptProposal(): void {
  const proposal = useDeepLinkState.getState().proposal;
  useDeepLinkState.setState({ proposal: null });
  const store = useAppStore.getState();
  if (!proposal || !store.vault) return;
  const c = newConnection({ ...proposal, folderId: null });
  store.editVault((v) => ({ ...v, connections: [...v.connections, c] }));
  useAppStore.setState({ selectedConnectionId: c.id, activeSessionId: null });
  store.pushToast("Ombix : nouvelle connexion préremplie — complétez les identifiants.");
}

export function dismissProposal(): void {
  useDeepLinkState.setState({ proposal: null });
}

/** Each URL from the shell: kept while locked, handled at once otherwise. */
export function receiveDeepLink(url: string): void {
  const link = parseDeepLink(url);
  if (!link) return;
  const s = useAppStore.getState();
  if (s.locked || !s.vault) {
    useDeepLinkState.setState({ pending: link });
    s.pushToast("Lien Ombix reçu : déverrouillez le coffre pour l’ouvrir.");
    return;
  }
  handleDeepLink(link);
}

/** Called each time the store becomes unlocked. */
export function handlePendingDeepLink(): void {
  const link = useDeepLinkState.getState().pending;
  if (!link) return;
  useDeepLinkState.setState({ pending: null });
  handleDeepLink(link);
}
