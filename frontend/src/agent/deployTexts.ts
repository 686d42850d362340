// Texts and requests of the single-machine deploy dialog, apart from its view.
import type { Connection } from "../core/vaultTypes";
import type { DeployRequest, DeployResult } from "../api/agent";

export type AgentKind = "windows" | "native" | "docker";
export interface PendingNeed {
  what: "docker_group" | "sudo_password";
  needsPassword: boolean;
}

export const deploySteps = ["connect", "check", "register", "write", "start", "online"] as const;

export function stepLabel(step: string, kind: AgentKind): string {
  switch (step) {
    case "connect":
      return "Connexion SSH";
    case "check":
      return kind === "native" ? "Vérifications (Linux, systemd, droits)" : "Vérifications (Linux, Docker, droits)";
    case "register":
      return "Inscription dans Ombix";
    case "write":
      return "Préparation du compose de l’agent";
    case "start":
      return kind === "native" ? "Installation du service" : "Démarrage de l’agent";
    case "online":
      return "Première connexion à Ombix";
    default:
      return step;
  }
}

export function hasStoredPassword(c: Pick<Connection, "password" | "authMethod">): boolean {
  return Boolean(c.password) && c.authMethod !== "key";
}

export function deployRequest(
  c: Pick<Connection, "id" | "password" | "authMethod">,
  o: { name: string; role: string; kind: AgentKind; useStored: boolean; sudoPassword: string; grantDocker: boolean },
): DeployRequest {
  const useStored = o.useStored && hasStoredPassword(c);
  return {
    connectionId: c.id,
    name: o.name.trim(),
    role: o.role.trim() || null,
    kind: o.kind === "docker" ? "docker" : "native",
    sudoPassword: useStored ? null : o.sudoPassword || null,
    useStoredPassword: useStored,
    grantDocker: o.grantDocker,
  };
}

export function needTitle(need: PendingNeed): string {
  return need.what === "docker_group" ? "Accès à Docker" : "Droits administrateur";
}

export function resultText(name: string, r: DeployResult, kind: AgentKind): string {
  if (r.online)
    return `« ${name} » est en ligne dans Ombix${r.hostname ? ` (${r.hostname})` : ""} : ses métriques remontent, la veille et les diagnostics la prennent en compte.`;
  return (
    "L’agent tourne sur la machine mais n’a pas encore joint Ombix. Vérifiez que la machine atteint l’URL publique d’Ombix (DNS, pare-feu, certificat). Derniers journaux de l’agent" +
    (kind === "native" ? " (journalctl -u halvex-ombix-agent)" : "") +
    " :"
  );
}
