// Automatic reconnection with back-off, shared by the SSH and RDP panes.

export const MAX_RECONNECT_ATTEMPTS = 10;

/** Delay before attempt n: 1, 2, 4, 8 s, then 15 s. */
export function reconnectDelayMs(attempt: number): number {
  const n = Math.max(1, Math.floor(attempt));
  return n <= 4 ? 1000 * 2 ** (n - 1) : 15000;
}

// Failures that stay until the user acts: credentials, a changed or unreadable host-key record, a
// stored port out of range, a key or connection missing from the vault.
const NOT_RETRYABLE = [
  "authentification",
  "aucun identifiant",
  "clé privée",
  "négociation ssh",
  "négociation rdp",
  "identifiants",
  "clé d'hôte",
  "clés d'hôte",
  "port invalide",
  "aucune clé sélectionnée",
  "clé ssh introuvable",
  "connexion introuvable",
];

/** Whether a failed open is worth retrying without the user. */
export function isRetryableMessage(message: string): boolean {
  const text = message.toLowerCase();
  return !NOT_RETRYABLE.some((fragment) => text.includes(fragment));
}

export function reconnectDelayMessage(delayMs: number, attempt: number): string {
  return `Reconnexion dans ${Math.round(delayMs / 1000)} s… (tentative ${attempt}/${MAX_RECONNECT_ATTEMPTS})`;
}

export const RECONNECT_GIVEN_UP = "Reconnexion abandonnée — trop de tentatives.";

type Timers = {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ReconnectPolicy {
  private attempt = 0;
  private timer: unknown = null;
  private stopped = false;

  constructor(private readonly timers: Timers = realTimers) {}

  get attempts(): number {
    return this.attempt;
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  get exhausted(): boolean {
    return this.attempt >= MAX_RECONNECT_ATTEMPTS;
  }

  schedule(callback: () => void): { attempt: number; delay: number } | undefined {
    if (this.stopped || this.exhausted) return undefined;
    this.clear();
    this.attempt += 1;
    const delay = reconnectDelayMs(this.attempt);
    const handle = this.timers.setTimeout(() => {
      if (this.timer === handle) this.timer = null;
      if (!this.stopped) callback();
    }, delay);
    this.timer = handle;
    return { attempt: this.attempt, delay };
  }

  runNow(callback: () => void): void {
    if (this.stopped) return;
    this.clear();
    this.attempt += 1;
    callback();
  }

  success(): void {
    this.clear();
    this.attempt = 0;
  }

  cancel(): void {
    this.stopped = true;
    this.clear();
  }

  private clear(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
