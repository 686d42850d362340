// The integrated editor's protocol with the shell: the injected lines, the OSC 7766 messages
// (each carrying the token of the injection that defined the shell's functions), the commands
// typed back, and the tests that decide when a prompt is there to inject into.
import { base64ToBytes, bytesToBase64, decodeUtf8, encodeUtf8, utf8Length } from "./bytesText";

export const OSC_ID = 7766;
export const INJECTION_CHUNK = 800;
export const PROMPT_QUIET_MS = 350;
export const PROMPT_POLL_MS = 100;
export const PROMPT_WAIT_START_MS = 12_000;
export const PROMPT_WAIT_NEW_SHELL_MS = 90_000;
export const HIDDEN_OUTPUT_LIMIT_MS = 5_000;
export const MAX_FILE_BYTES = 3_000_000;
/** The close command: "q" and a zero length. */
export const CLOSE_COMMAND = "q0000000000";

export type EditMode = "rw" | "sudo" | "ro";
export type EditStatus = "idle" | "saving" | "saved" | "conflict" | "error" | "disconnected";

export type EditSession = {
  readonly path: string;
  readonly mode: EditMode;
  readonly exists: boolean;
  readonly baseline: string;
  readonly status: EditStatus;
  readonly revision: number;
};

/** The lines typed into the shell: the script's base64 in chunks, then its eval; one write. */
export function buildInjectionLines(script: string): string {
  const kept = script
    .split("\n")
    .filter((line) => line.trim() !== "" && !line.trimStart().startsWith("#"))
    .join("\n");
  return injectionLinesFor(bytesToBase64(encodeUtf8(kept)));
}

/** The lines for a script already in base64. */
export function injectionLinesFor(b64: string): string {
  const lines: string[] = [];
  for (let i = 0; i < b64.length; i += INJECTION_CHUNK) {
    const chunk = b64.slice(i, i + INJECTION_CHUNK);
    lines.push(i === 0 ? ` __hvx_s='${chunk}'\n` : ` __hvx_s="$__hvx_s"'${chunk}'\n`);
  }
  lines.push(` eval "$(printf %s "$__hvx_s" | base64 -d)"; unset __hvx_s\n`);
  return lines.join("");
}

const SUDO_VALUE_OPTIONS = new Set(["-u", "-g", "-h", "-C", "-D", "-p", "-r", "-T"]);
const SUDO_LOGIN_OPTIONS = new Set(["-i", "-s", "--login", "--shell"]);
const SHELLS = new Set(["bash", "zsh", "sh", "dash", "ksh", "ash"]);
const LOGIN_ARGS = new Set(["-", "-l", "-i", "--login"]);

/** Whether a typed command replaces the shell by a new interactive one (which needs the script again). */
export function startsInteractiveShell(command: string): boolean {
  let words = command.trim().split(/\s+/).filter((w) => w !== "");
  if (words[0] === "exec") words = words.slice(1);
  if (words[0] === "sudo") {
    let i = 1;
    let login = false;
    while (i < words.length && words[i].startsWith("-")) {
      if (SUDO_LOGIN_OPTIONS.has(words[i])) login = true;
      if (SUDO_VALUE_OPTIONS.has(words[i])) i += 1;
      i += 1;
    }
    if (i >= words.length) return login;
    words = words.slice(i);
  }
  if (words.length === 0) return false;
  const [first, ...args] = words;
  if (first === "su") return !args.some((a) => a === "-c" || a.startsWith("--command"));
  if (SHELLS.has(first.slice(first.lastIndexOf("/") + 1))) return args.every((a) => LOGIN_ARGS.has(a));
  return false;
}

const PASSWORD_PROMPT = /(pass(word|phrase|wort)?|mot de passe|contraseña|senha|\[sudo\])[^\n]*[:：][\s*•●]*$/i;

/** Whether the cursor's line asks for a password (no script may be typed into that). */
export function isPasswordPrompt(line: string): boolean {
  return PASSWORD_PROMPT.test(line.replace(/\s+$/, ""));
}

/** A fresh token of 128 bits from the given random bytes (at least 16), as lower-case hex. */
export function injectionToken(random: Uint8Array): string {
  if (random.length < 16) throw new Error("token: 16 random bytes at least");
  return Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");
}

export type EditMessage =
  | { kind: "ready" }
  | { kind: "open"; path: string; mode: EditMode; exists: boolean; text: string | null }
  | { kind: "saved"; result: "ok" | "conflict" | "err" }
  | { kind: "closed" };

/**
 * One OSC 7766 payload ("{token};{message};{fields…}"). Null when it does not carry the expected
 * token (any output can hold such a sequence) or names no known message. An "open" whose data
 * is not UTF-8 text (a zero byte, bad UTF-8, bad base64) has text null.
 */
export function parseEditMessage(payload: string, token: string | null): EditMessage | null {
  if (!token) return null;
  const fields = payload.split(";");
  if (fields[0] !== token) return null;
  switch (fields[1]) {
    case "ready":
      return { kind: "ready" };
    case "closed":
      return { kind: "closed" };
    case "saved": {
      const r = fields[2];
      return { kind: "saved", result: r === "ok" || r === "conflict" ? r : "err" };
    }
    case "open": {
      const pathBytes = base64ToBytes(fields[2] ?? "");
      const path = pathBytes ? decodeUtf8(pathBytes, false) : "";
      const m = fields[3] ?? "rw";
      const mode: EditMode = m === "sudo" || m === "ro" ? m : "rw";
      const exists = (fields[4] ?? "1") === "1";
      const data = base64ToBytes(fields[5] ?? "");
      const text = data && !data.includes(0) ? decodeUtf8(data, true) : null;
      return { kind: "open", path, mode, exists, text };
    }
    default:
      return null;
  }
}

/** The bytes of "ESC ]7766;{token};ready BEL", the marker that ends the hidden injection. */
export function readyMarker(token: string): Uint8Array {
  return encodeUtf8(`\x1b]${OSC_ID};${token};ready\x07`);
}

/** Header and payload of a save: "s" (or "S" when forced), the base64 length on 10 digits, the base64. */
export function saveCommand(text: string, force: boolean): string | null {
  if (utf8Length(text) > MAX_FILE_BYTES) return null;
  const b64 = bytesToBase64(encodeUtf8(text));
  return `${force ? "S" : "s"}${String(b64.length).padStart(10, "0")}${b64}`;
}

export const notTextNotice = (path: string) =>
  `Éditeur intégré : ${path || "ce fichier"} n'est pas un fichier texte UTF-8 — « command nano ${path} » pour nano.`;
export const TOO_BIG_NOTICE = "Éditeur intégré : fichier trop gros pour être enregistré (3 Mo au plus).";
