// The NetBox settings form: its values from the vault, what leaving a field writes, when the test may run.
import type { NetboxConfig } from "../api/types";

export interface NetboxForm {
  url: string;
  token: string;
  tag: string;
  insecureTls: boolean;
}

export function netboxFormOf(stored: NetboxConfig | null | undefined): NetboxForm {
  if (!stored) return { url: "", token: "", tag: "halvex-remote", insecureTls: false };
  return { url: stored.url ?? "", token: stored.token ?? "", tag: stored.tag ?? "", insecureTls: Boolean(stored.insecureTls) };
}

/** What the store gets: none (settings removed) once both the address and the token are blank. */
export function netboxWrite(form: NetboxForm): NetboxConfig | null {
  if (form.url.trim() === "" && form.token.trim() === "") return null;
  return { url: form.url, token: form.token, tag: form.tag, insecureTls: form.insecureTls };
}

export function canTestNetbox(form: NetboxForm, testing: boolean): boolean {
  return !testing && form.url.trim() !== "" && form.token.trim() !== "";
}
