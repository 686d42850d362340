import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { VaultPayload } from "../api/types";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import {
  acceptProposal,
  dismissProposal,
  handlePendingDeepLink,
  parseDeepLink,
  receiveDeepLink,
  useDeepLinkState,
} from "./deepLinks";

describe("parseDeepLink", () => {
  const id64 = "a".repeat(64);
  it.each([
    ["halvex-remote://open?connection=abc-123", { kind: "open", connectionId: "abc-123" }],
    ["halvex-remote:open?connection=abc", { kind: "open", connectionId: "abc" }],
    ["halvex-remote:///open/?connection=abc", { kind: "open", connectionId: "abc" }],
    [`halvex-remote://open?connection=${id64}`, { kind: "open", connectionId: id64 }],
    [`halvex-remote://open?connection=${id64}b`, null],
    ["halvex-remote://open?connection=a_b", null],
    ["halvex-remote://open?connection=", null],
    ["halvex-remote://open", null],
    [
      "halvex-remote://connect?host=%20srv.lan%20&name=%20Web%20&protocol=rdp&port=3390",
      { kind: "connect", host: "srv.lan", name: "Web", protocol: "rdp", port: 3390 },
    ],
    [
      "halvex-remote://connect?host=fe80::1&protocol=telnet&port=70000",
      { kind: "connect", host: "fe80::1", name: null, protocol: null, port: null },
    ],
    ["halvex-remote://connect?host=h&port=0", { kind: "connect", host: "h", name: null, protocol: null, port: null }],
    ["halvex-remote://connect?host=h&port=22.5", { kind: "connect", host: "h", name: null, protocol: null, port: null }],
    ["halvex-remote://connect?host=h&port=65535&protocol=ssh", { kind: "connect", host: "h", name: null, protocol: "ssh", port: 65535 }],
    [`halvex-remote://connect?host=${"h".repeat(255)}`, { kind: "connect", host: "h".repeat(255), name: null, protocol: null, port: null }],
    [`halvex-remote://connect?host=${"h".repeat(256)}`, null],
    ["halvex-remote://connect?host=a%20b", null],
    ["halvex-remote://connect?host=%3Cscript%3E", null],
    ["halvex-remote://connect?host=", null],
    ["halvex-remote://delete?connection=a", null],
    ["https://open?connection=a", null],
    ["not a url", null],
  ])("%s", (url, parsed) => {
    expect(parseDeepLink(url)).toEqual(parsed);
  });

  it("cuts the name to 120 characters", () => {
    const link = parseDeepLink(`halvex-remote://connect?host=h&name=${"é".repeat(130)}`);
    expect(link).toMatchObject({ name: "é".repeat(120) });
  });
});

describe("deep links against the vault", () => {
  let shell: FakeShell;
  const vault = (): VaultPayload => ({
    ...emptyVault(),
    connections: [
      newConnection({ id: "s", name: "srv ssh", host: " SRV.lan ", protocol: "ssh", port: 22 }),
      newConnection({ id: "r", name: "srv rdp", host: "srv.lan", protocol: "rdp", port: 3389 }),
    ],
  });

  async function unlock() {
    shell.handle("unlock_vault", vault());
    await useAppStore.getState().unlock("/v.hxv", "pw");
    handlePendingDeepLink();
  }

  beforeEach(() => {
    shell = installFakeShell();
    resetAppStore();
    useDeepLinkState.setState({ pending: null, proposal: null });
  });
  afterEach(() => shell.uninstall());

  const toasts = () => useAppStore.getState().toasts.map((t) => t.message);

  it("a link while locked waits, with a notice, and is handled after the unlock", async () => {
    receiveDeepLink("halvex-remote://open?connection=r");
    expect(toasts()).toEqual(["Lien Ombix reçu : déverrouillez le coffre pour l’ouvrir."]);
    await unlock();
    expect(useAppStore.getState().selectedConnectionId).toBe("r");
    expect(toasts()).toContain("Ombix : « srv rdp »");
    expect(useDeepLinkState.getState().pending).toBeNull();
  });

  it("an invalid link is dropped without a notice", () => {
    receiveDeepLink("halvex-remote://open?connection=" + "x".repeat(65));
    expect(toasts()).toEqual([]);
    expect(useDeepLinkState.getState().pending).toBeNull();
  });

  it.each([
    ["rdp", "r"],
    ["ssh", "s"],
    ["", "s"],
  ])("connect for a known host with protocol %j selects %s", async (protocol, id) => {
    await unlock();
    receiveDeepLink(`halvex-remote://connect?host=SRV.LAN${protocol ? `&protocol=${protocol}` : ""}`);
    expect(useAppStore.getState().selectedConnectionId).toBe(id);
    const toast = useAppStore.getState().toasts.at(-1)!;
    expect(toast.actionLabel).toBe("Se connecter");
    toast.onAction!();
    await flush(10);
    expect(useAppStore.getState().sessions.map((s) => s.connectionId)).toEqual([id]);
  });

  it("open of an unknown id says so", async () => {
    await unlock();
    receiveDeepLink("halvex-remote://open?connection=nope");
    expect(toasts()).toEqual(["Ombix : connexion introuvable dans ce coffre."]);
  });

  it("connect for a new host is a proposal: nothing is added or saved until confirmed", async () => {
    await unlock();
    receiveDeepLink("halvex-remote://connect?host=new.lan&protocol=rdp&port=70000&name=Nouveau");
    expect(useDeepLinkState.getState().proposal).toEqual({ name: "Nouveau", host: "new.lan", protocol: "rdp", port: 3389 });
    expect(useAppStore.getState().vault!.connections).toHaveLength(2);
    expect(shell.callsOf("save_vault")).toHaveLength(0);

    dismissProposal();
    expect(useAppStore.getState().vault!.connections).toHaveLength(2);
    expect(shell.callsOf("save_vault")).toHaveLength(0);

    receiveDeepLink("halvex-remote://connect?host=new.lan");
    expect(useDeepLinkState.getState().proposal).toEqual({ name: "new.lan", host: "new.lan", protocol: "ssh", port: 22 });
    acceptProposal();
    const added = useAppStore.getState().vault!.connections[2];
    expect(added).toMatchObject({ name: "new.lan", host: "new.lan", protocol: "ssh", port: 22, folderId: null, username: "", password: "" });
    expect(useAppStore.getState().selectedConnectionId).toBe(added.id);
    expect(shell.callsOf("save_vault")).toHaveLength(1);
    expect(toasts()).toContain("Ombix : nouvelle connexion préremplie — complétez les identifiants.");
  });
});
