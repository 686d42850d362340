// Texts and timing of the Windows enrolment wait, apart from its view and its timers.

export const ENROLL_POLL_MS = 3_000;
export const ENROLL_WAIT_MS = 30 * 60 * 1_000;

export type EnrollPhase = "form" | "enrolling" | "waiting" | "online" | "timeout" | "cancelled";

export const COPY_DONE = "Commande copiée — collez-la dans un PowerShell administrateur de la machine";
export const COPY_FAILED = "Copie impossible : sélectionnez la commande à la main";
export const ENROLL_TIMEOUT_TEXT =
  "Pas de nouvelles de l’agent depuis 30 minutes. La commande reste valable 24 h ; en cas d’erreur, elle l’affiche dans la console PowerShell (journaux du service : C:\\ProgramData\\HalvexOmbix\\logs).";
export const ENROLL_CANCELLED_TEXT = "Inscription annulée : la commande n’est plus valable.";

/** What a tick of the wait does: past the deadline it gives up, otherwise it asks again. */
export function enrollTick(now: number, deadline: number): "timeout" | "poll" {
  return now > deadline ? "timeout" : "poll";
}

/** The cancel button is offered while the agent may still come, and after the wait gave up. */
export function canCancelEnrollment(phase: EnrollPhase): boolean {
  return phase === "waiting" || phase === "timeout";
}

export function enrolledLine(name: string, role: string, host: string): string {
  return `« ${name} » inscrite dans Ombix${role ? ` (${role})` : ""} — ${host}`;
}

export function enrolledOnlineText(name: string, hostname: unknown, os: unknown): string {
  const h = typeof hostname === "string" && hostname ? ` (${hostname})` : "";
  const o = typeof os === "string" && os ? ` — ${os}` : "";
  return `« ${name} » est en ligne dans Ombix${h}${o} : ses métriques remontent, la veille et les mises à jour Windows sont suivies.`;
}
