import type { AgentLink, Connection } from "../api/types";
import type { MenuItem } from "../components/menuTypes";
import { isTerminalProtocol } from "../core/vaultDoc";

export interface BulkActions {
  openSessions(ids: string[]): void;
  openSideBySide(a: string, b: string): void;
  agentBulk(action: "update" | "deploy", ids: string[]): void;
  deployKey(ids: string[]): void;
  bulkEdit(ids: string[]): void;
  deleteIds(ids: string[]): void;
}

export interface BulkContext {
  /** The listed rows, in listed order. */
  listed: readonly Connection[];
  /** Every connection of the vault, in vault order. */
  connections: readonly Connection[];
  selected: ReadonlySet<string>;
  agents: Readonly<Record<string, AgentLink | undefined>>;
}

const plural = (k: number) => (k > 1 ? "s" : "");

export function bulkMenuItems(ctx: BulkContext, act: BulkActions): MenuItem[] {
  const listedSel = ctx.listed.filter((c) => ctx.selected.has(c.id));
  const listedIds = listedSel.map((c) => c.id);
  const n = listedIds.length;
  const ssh = ctx.connections.filter((c) => ctx.selected.has(c.id) && c.protocol === "ssh");
  const withAgent = ssh.filter((c) => ctx.agents[c.id]).map((c) => c.id);
  const withoutAgent = ssh.filter((c) => !ctx.agents[c.id]).map((c) => c.id);
  const items: MenuItem[] = [{ label: `Ouvrir les ${n} sessions`, onSelect: () => act.openSessions(listedIds) }];
  if (ctx.selected.size === 2 && listedSel.length === 2 && listedSel.every((c) => isTerminalProtocol(c.protocol))) {
    items.push({ label: "Ouvrir côte à côte", onSelect: () => act.openSideBySide(listedIds[0], listedIds[1]) });
  }
  if (withAgent.length > 0) {
    items.push({
      label: `Mettre à jour l’agent Ombix (${withAgent.length} machine${plural(withAgent.length)})…`,
      separatorBefore: true,
      onSelect: () => act.agentBulk("update", withAgent),
    });
  }
  if (withoutAgent.length > 0) {
    items.push({
      label: `Déployer l’agent Ombix (${withoutAgent.length} machine${plural(withoutAgent.length)})…`,
      separatorBefore: withAgent.length === 0,
      onSelect: () => act.agentBulk("deploy", withoutAgent),
    });
  }
  if (ssh.length > 0) {
    const ids = ssh.map((c) => c.id);
    items.push({ label: `Déployer une clé SSH (${ids.length} serveurs)…`, onSelect: () => act.deployKey(ids) });
  }
  items.push({ label: `Étiquettes et dossier (${n})…`, separatorBefore: true, onSelect: () => act.bulkEdit(listedIds) });
  items.push({
    label: `Supprimer la sélection (${ctx.selected.size})`,
    danger: true,
    separatorBefore: true,
    onSelect: () => act.deleteIds([...ctx.selected]),
  });
  return items;
}
