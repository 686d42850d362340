// What each control of the settings dialog reads, writes and says. The vault's settings stay on
// this device: a merge keeps the local side's settings whole.
import type { SyncConfig, VaultSettings } from "./vaultTypes";

export const AUTO_LOCK_CHOICES: readonly { value: number; label: string }[] = [1, 5, 10, 15, 30, 60].map((n) => ({
  value: n,
  label: n === 1 ? "1 minute" : `${n} minutes`,
}));

export const SORT_CHOICES: readonly { value: string; label: string }[] = [
  { value: "usage", label: "Les plus utilisées en premier" },
  { value: "name", label: "Ordre alphabétique" },
];

export const THEME_CHOICES: readonly { value: string; label: string }[] = [
  { value: "dark", label: "Sombre" },
  { value: "light", label: "Clair" },
  { value: "system", label: "Système" },
];

export const LAYOUT_CHOICES: readonly { value: "side" | "full"; label: string }[] = [
  { value: "side", label: "À côté du terminal" },
  { value: "full", label: "Plein écran (terminal masqué)" },
];

export const FONT_MIN = 9;
export const FONT_MAX = 24;
export const FONT_DEFAULT = 13;

type Settings = Partial<VaultSettings> | null | undefined;

/** The values the dialog shows, with the defaults of absent members. */
export function shownSettings(s: Settings) {
  return {
    autoLockMinutes: s?.autoLockMinutes ?? 10,
    theme: s?.theme ?? "system",
    connectionSort: s?.connectionSort ?? "usage",
    autoReconnect: s?.autoReconnect ?? true,
    terminalTheme: s?.terminalTheme ?? "auto",
    terminalFontSize: s?.terminalFontSize ?? FONT_DEFAULT,
  };
}

/** The font size after one step; null when the step is not allowed. */
export function stepFontSize(size: number, delta: 1 | -1): number | null {
  if (delta < 0 && size <= FONT_MIN) return null;
  if (delta > 0 && size >= FONT_MAX) return null;
  return Math.min(FONT_MAX, Math.max(FONT_MIN, size + delta));
}

export function fontSizeHint(modifier: string): string {
  const m = modifier;
  return `Aussi depuis un terminal : ${m} + / ${m} − / ${m} 0, ou ${m} + molette.`;
}

/** "halvex-remote.integrated-editor": only "off" turns it off. */
export function integratedEditorOn(stored: string | null): boolean {
  return stored !== "off";
}

export function integratedEditorLayout(stored: string | null): "side" | "full" {
  return stored === "full" ? "full" : "side";
}

// Master password change.

/** The first problem of the form, or null when the core may be asked. */
export function newPasswordProblem(newPassword: string, confirmation: string): string | null {
  if (newPassword.length < 4) return "Le nouveau mot de passe doit contenir au moins 4 caractères";
  if (newPassword !== confirmation) return "Les mots de passe ne correspondent pas";
  return null;
}

export function passwordChangedNotice(biometricDropped: boolean): string {
  return biometricDropped
    ? "Mot de passe maître modifié — réactivez le déverrouillage biométrique"
    : "Mot de passe maître modifié";
}

// Quick unlock.

export function biometricLabel(method: string | null | undefined): string {
  return method && method.startsWith("touchId") ? "Touch ID" : "Windows Hello";
}

export function biometricNotice(label: string, on: boolean): string {
  return `Déverrouillage ${label} ${on ? "activé" : "désactivé"}`;
}

// Synchronisation.

export interface SyncForm {
  url: string;
  username: string;
  password: string;
}

export function syncFormOf(sync: SyncConfig | null | undefined): SyncForm {
  return { url: sync?.url ?? "", username: sync?.username ?? "", password: sync?.password ?? "" };
}

export type SyncWrite = SyncForm & { enabled: boolean };

/** The switch writes every field at once with the new state. */
export function syncSwitchWrite(form: SyncForm, enabled: boolean): SyncWrite {
  return { enabled, ...form };
}

/** Leaving a field saves only while sync is on; otherwise the edit stays in the form. */
export function syncFieldWrite(form: SyncForm, enabled: boolean): SyncWrite | null {
  return enabled ? { enabled: true, ...form } : null;
}

export function canTestSync(form: SyncForm, running: boolean): boolean {
  return !running && form.url.trim() !== "" && form.username.trim() !== "";
}

export type Outcome = { text: string; tone: "ok" | "error" | "warn" };

function failureText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error.trim() === "" ? fallback : error;
  if (error && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string" && m.trim() !== "") return m;
  }
  return fallback;
}

export function syncTestOutcome(result: { ok: true } | { ok: false; error: unknown }): Outcome {
  if (result.ok) return { text: "Connexion réussie", tone: "ok" };
  return { text: failureText(result.error, "Échec de la connexion"), tone: "error" };
}

/** "Synchroniser maintenant": the cycle's own problems land in the status line. */
export function syncNowOutcome(result: { ok: true } | { ok: false; error: unknown }): Outcome {
  if (result.ok) return { text: "Synchronisation effectuée", tone: "ok" };
  return { text: failureText(result.error, "Échec de la synchronisation"), tone: "error" };
}

// Agent server.

export const OMBIX_NEEDS_SYNC = "Activez la synchronisation : Ombix passe par votre serveur Halvex.";

export function ombixStatusOutcome(syncEnabled: boolean, result: { ok: true } | { ok: false; error: unknown } | null): Outcome | null {
  if (!syncEnabled) return { text: OMBIX_NEEDS_SYNC, tone: "warn" };
  if (!result) return null;
  if (result.ok) return { text: "Ombix joignable via le serveur Halvex", tone: "ok" };
  return { text: failureText(result.error, "Ombix injoignable"), tone: "warn" };
}

function count(answer: unknown): number {
  return typeof answer === "number" && Number.isFinite(answer) ? answer : 0;
}

export function inventorySentNotice(answer: unknown): string {
  return `Inventaire envoyé à Ombix (${count(answer)} connexions).`;
}

export function inventorySwitchNotice(on: boolean, answer: unknown): string {
  return on ? inventorySentNotice(answer) : "Inventaire Ombix désactivé sur cet appareil.";
}

export function ombixFailure(error: unknown): string {
  return failureText(error, "Échec de l'envoi à Ombix");
}

export function failureOr(error: unknown, fallback: string): string {
  return failureText(error, fallback);
}
