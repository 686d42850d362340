// What the NetBox dialog shows of an export report: summary chips, the rows' address lines, states and
// badges, the apply button's count and the notice after an applied run. No view here.
import type { NetboxItem, NetboxSyncReport } from "../api/types";

export type NetboxAction = NetboxItem["action"];
export const NETBOX_ACTIONS: readonly NetboxAction[] = ["create", "update", "unchanged", "skip", "error"];

export interface Chip {
  action: NetboxAction;
  text: string;
}

function countOf(report: NetboxSyncReport, action: NetboxAction): number {
  return report.items.filter((i) => i.action === action).length;
}

/** Singular for 0 and 1, plural above. */
function plural(count: number, one: string, many: string): string {
  return count > 1 ? many : one;
}

function chipWord(action: NetboxAction, count: number, applied: boolean): string {
  switch (action) {
    case "create":
      return applied ? plural(count, "créée", "créées") : "à créer";
    case "update":
      return applied ? plural(count, "mise à jour", "mises à jour") : "à mettre à jour";
    case "unchanged":
      return "déjà à jour";
    case "skip":
      return plural(count, "ignorée", "ignorées");
    case "error":
      return "en erreur";
  }
}

export function reportChips(report: NetboxSyncReport): Chip[] {
  if (report.items.length === 0) return [{ action: "unchanged", text: "Aucune connexion dans ce dossier" }];
  const chips: Chip[] = [];
  for (const action of NETBOX_ACTIONS) {
    const n = countOf(report, action);
    if (n > 0) chips.push({ action, text: `${n} ${chipWord(action, n, report.applied)}` });
  }
  return chips;
}

/** The number of writes an applied run would make: creations and updates. */
export function pendingWrites(report: NetboxSyncReport | null): number {
  return report ? countOf(report, "create") + countOf(report, "update") : 0;
}

export type RunPhase = "preview" | "apply" | null;

export function applyLabel(report: NetboxSyncReport | null, phase: RunPhase): string {
  if (phase === "apply") return "Synchronisation…";
  const n = pendingWrites(report);
  return n === 0 ? "Rien à synchroniser" : `Synchroniser (${n})`;
}

export function canApply(report: NetboxSyncReport | null, phase: RunPhase): boolean {
  return phase === null && report !== null && pendingWrites(report) > 0;
}

export function appliedNotice(report: NetboxSyncReport): string {
  const a = countOf(report, "create");
  const b = countOf(report, "update");
  const c = countOf(report, "error");
  let text = `NetBox : ${a} ${plural(a, "adresse créée", "adresses créées")}, ${b} ${plural(b, "mise à jour", "mises à jour")}`;
  if (c > 0) text += `, ${c} ${plural(c, "erreur", "erreurs")}`;
  return text;
}

/** The address followed by the hosts that are not that address, or the hosts alone. */
export function addressLine(item: NetboxItem): string {
  if (!item.address) return item.hosts.join(", ");
  const ip = item.address.split("/")[0];
  const others = item.hosts.filter((h) => h !== ip);
  return others.length > 0 ? `${item.address} · ${others.join(", ")}` : item.address;
}

export const ROW_STATE: Record<NetboxAction, string> = {
  create: "done",
  update: "running-static",
  unchanged: "idle",
  skip: "warn",
  error: "error",
};

export const ROW_BADGE: Record<NetboxAction, string> = {
  create: "Création",
  update: "Mise à jour",
  unchanged: "À jour",
  skip: "Ignorée",
  error: "Erreur",
};

export function scopeText(folderPathText: string | null): string {
  return folderPathText === null ? "toute la base" : `« ${folderPathText} »`;
}
