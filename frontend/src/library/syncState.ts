import type { SyncStatus } from "../api/types";

export type SyncTone = "muted" | "warn" | "ok";

export interface SyncStateText {
  text: string;
  tone: SyncTone;
}

function hourMinute(iso: string): string | null {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
}

/** Text and tone of the vault's sync state, shared by the sidebar footer and the sync settings. */
export function syncStateText(syncEnabled: boolean, status: SyncStatus | null | undefined): SyncStateText {
  if (!syncEnabled) return { text: "Synchronisation désactivée", tone: "muted" };
  if (status?.lastError && !status.connected) return { text: `Hors ligne — ${status.lastError}`, tone: "warn" };
  if (status?.connected && status.lastError) return { text: `Connecté — ${status.lastError}`, tone: "warn" };
  if (status?.connected) {
    const at = status.lastSync ? hourMinute(status.lastSync) : null;
    return { text: at ? `Synchronisé · dernière synchro ${at}` : "Synchronisé", tone: "ok" };
  }
  return { text: "Hors ligne", tone: "warn" };
}

/** The short word beside the vault name in the sidebar footer. */
export function syncToneWord(tone: SyncTone): string {
  if (tone === "ok") return "Synchronisé";
  if (tone === "warn") return "Hors ligne";
  return "Local";
}
