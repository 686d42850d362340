import { describe, expect, it, vi } from "vitest";
import { ReconnectPolicy, isRetryableMessage, reconnectDelayMessage, reconnectDelayMs } from "./reconnectPolicy";

describe("ReconnectPolicy", () => {
  it("schedules ten attempts with back-off and refuses the eleventh", () => {
    vi.useFakeTimers();
    try {
      const p = new ReconnectPolicy();
      const runs: number[] = [];
      const delays: number[] = [];
      for (let i = 0; i < 10; i += 1) {
        const r = p.schedule(() => runs.push(i));
        expect(r).toBeDefined();
        delays.push(r!.delay);
        vi.advanceTimersByTime(r!.delay - 1);
        expect(runs).toHaveLength(i);
        vi.advanceTimersByTime(1);
        expect(runs).toHaveLength(i + 1);
      }
      expect(delays).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000, 15000]);
      expect(p.exhausted).toBe(true);
      expect(p.schedule(() => runs.push(99))).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it("starts again at one second after a success", () => {
    vi.useFakeTimers();
    try {
      const p = new ReconnectPolicy();
      p.schedule(() => undefined);
      p.schedule(() => undefined);
      expect(p.attempts).toBe(2);
      p.success();
      expect(p.pending).toBe(false);
      expect(p.schedule(() => undefined)).toEqual({ attempt: 1, delay: 1000 });
    } finally {
      vi.useRealTimers();
    }
  });

  it("counts immediate attempts toward the limit and stops for good on cancel", () => {
    vi.useFakeTimers();
    try {
      const p = new ReconnectPolicy();
      let now = 0;
      for (let i = 0; i < 10; i += 1) p.runNow(() => (now += 1));
      expect(now).toBe(10);
      expect(p.schedule(() => undefined)).toBeUndefined();

      const q = new ReconnectPolicy();
      const cb = vi.fn();
      q.schedule(cb);
      q.cancel();
      vi.advanceTimersByTime(60_000);
      q.runNow(cb);
      expect(cb).not.toHaveBeenCalled();
      expect(q.schedule(cb)).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it("replaces a pending timer when scheduled again", () => {
    vi.useFakeTimers();
    try {
      const p = new ReconnectPolicy();
      const first = vi.fn();
      const second = vi.fn();
      p.schedule(first);
      p.schedule(second);
      vi.advanceTimersByTime(10_000);
      expect(first).not.toHaveBeenCalled();
      expect(second).toHaveBeenCalledTimes(1);
      expect(p.pending).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("counts an attempt below one as the first", () => {
    expect(reconnectDelayMs(0)).toBe(1000);
    expect(reconnectDelayMs(-3)).toBe(1000);
    expect(reconnectDelayMessage(4000, 3)).toBe("Reconnexion dans 4 s… (tentative 3/10)");
  });
});

describe("isRetryableMessage", () => {
  it.each([
    ["Authentification refusée", false],
    ["Aucun identifiant — renseignez la fiche", false],
    ["Clé privée illisible : format inconnu", false],
    ["Échec de la négociation SSH : aucun algorithme", false],
    ["Négociation RDP refusée : x", false],
    ["Identifiants refusés", false],
    // Failures that no retry can heal: the user has to act first.
    ["La clé d'hôte du serveur a changé : connexion refusée (possible usurpation du serveur). Empreinte enregistrée : SHA256:a", false],
    ["Le fichier des clés d'hôte «/home/u/.config/x/ssh_known_hosts.json» est illisible (JSON invalide) : connexion refusée.", false],
    ["port invalide", false],
    ["Aucune clé sélectionnée pour cette connexion", false],
    ["Clé SSH introuvable dans le coffre (supprimée ?)", false],
    ["connexion introuvable dans la base", false],
    ["Hôte injoignable (délai dépassé)", true],
    ["Connexion impossible : Network is unreachable", true],
    ["Connexion refusée (port fermé ?)", true],
    ["Hôte introuvable (DNS)", true],
  ])("%s → %s", (text, retry) => {
    expect(isRetryableMessage(text)).toBe(retry);
  });
});
