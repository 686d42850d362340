import type { Connection, Protocol } from "../api/types";
import { osValueForIcon } from "../os/osIcons";

export interface ConnectionForm {
  name: string;
  host: string;
  port: string;
  protocol: Protocol;
  username: string;
  password: string;
  authMethod: "password" | "key";
  keyRef: string;
  folderId: string | null;
  tagsText: string;
  osIcon: string;
  resolution: string;
  customWidth: string;
  customHeight: string;
  colorDepth: number;
  fps: string;
  rdpSecurity: "auto" | "nla" | "tls";
  clipboard: boolean;
  printers: boolean;
  drives: boolean;
  drivePath: string;
  terminalTheme: string;
  notes: string;
}

export const DEFAULT_PORTS: Record<string, number> = { rdp: 3389, ssh: 22, serial: 115200 };

export function defaultPort(protocol: string): number {
  return DEFAULT_PORTS[protocol] ?? 22;
}

export const VAULT_KEY_PREFIX = "vault:";

export function formFromRecord(c: Connection): ConnectionForm {
  const display = c.display ?? { resolution: "fullscreen", colorDepth: 32 };
  const redir = c.redirections ?? { clipboard: true, printers: false, drives: false };
  return {
    name: c.name ?? "",
    host: c.host ?? "",
    port: String(c.port ?? ""),
    protocol: c.protocol,
    username: c.username ?? "",
    password: c.password ?? "",
    authMethod: c.authMethod === "key" ? "key" : "password",
    keyRef: c.keyId ? VAULT_KEY_PREFIX + c.keyId : (c.keyPath ?? ""),
    folderId: c.folderId ?? null,
    tagsText: (c.tags ?? []).join(", "),
    osIcon: c.osIcon ?? "",
    resolution: display.resolution,
    customWidth: display.customWidth !== undefined ? String(display.customWidth) : "1600",
    customHeight: display.customHeight !== undefined ? String(display.customHeight) : "900",
    colorDepth: display.colorDepth,
    fps: display.fps !== undefined ? String(display.fps) : "30",
    rdpSecurity: c.rdpSecurity === "nla" || c.rdpSecurity === "tls" ? c.rdpSecurity : "auto",
    clipboard: redir.clipboard,
    printers: redir.printers,
    drives: redir.drives,
    drivePath: redir.drivePath ?? "",
    terminalTheme: c.terminalTheme ?? "",
    notes: c.notes ?? "",
  };
}

function positiveInt(text: string, max: number): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n > 0 && n <= max ? n : null;
}

export const PORT_ERROR = "Port invalide : un nombre entier de 1 à 65535";

/**
 * The error shown beside the port field, or null. A port outside 1..65535 would only fail later
 * at connection time, so it is never stored; a serial line speed keeps its own rule.
 */
export function portError(f: Pick<ConnectionForm, "port" | "protocol">): string | null {
  if (f.protocol === "serial") return null;
  return positiveInt(f.port, 65535) === null ? PORT_ERROR : null;
}

/** The tags of the text: split at commas, trimmed, empty parts and repeats dropped (a set). */
export function tagsFromText(text: string): string[] {
  const tags: string[] = [];
  for (const part of text.split(",")) {
    const t = part.trim();
    if (t !== "" && !tags.includes(t)) tags.push(t);
  }
  return tags;
}

/** Patch for the store: keys set to undefined are removed from the record. */
export type ConnectionPatch = { [K in keyof Connection]?: Connection[K] | undefined };

export function recordFromForm(f: ConnectionForm): ConnectionPatch {
  const host = f.host.trim();
  const name = f.name.trim() || host;
  const isSsh = f.protocol === "ssh";
  const isRdp = f.protocol === "rdp";
  const keyLogin = isSsh && f.authMethod === "key";
  let keyId: string | undefined;
  let keyPath: string | undefined;
  if (keyLogin) {
    if (f.keyRef.startsWith(VAULT_KEY_PREFIX)) keyId = f.keyRef.slice(VAULT_KEY_PREFIX.length);
    else if (f.keyRef.trim()) keyPath = f.keyRef.trim();
  }
  const display: Connection["display"] = { resolution: f.resolution, colorDepth: f.colorDepth };
  if (f.fps !== "30") display.fps = Number(f.fps);
  if (f.resolution === "custom") {
    display.customWidth = positiveInt(f.customWidth, 100000) ?? 1600;
    display.customHeight = positiveInt(f.customHeight, 100000) ?? 900;
  }
  const redirections: Connection["redirections"] = {
    clipboard: f.clipboard,
    printers: f.printers,
    drives: f.drives,
  };
  if (f.drives && f.drivePath.trim()) redirections.drivePath = f.drivePath.trim();
  const patch: ConnectionPatch = {
    name,
    host,
    ...(f.protocol === "serial"
      ? { port: positiveInt(f.port, 0xffffffff) ?? defaultPort(f.protocol) }
      : portError(f) === null
        ? { port: Number(f.port.trim()) }
        : {}),
    protocol: f.protocol,
    username: f.username,
    password: f.password,
    notes: f.notes,
    authMethod: keyLogin ? "key" : undefined,
    keyId,
    keyPath,
    folderId: f.folderId,
    tags: tagsFromText(f.tagsText),
    osIcon: f.osIcon || undefined,
    display,
    rdpSecurity: isRdp && f.rdpSecurity !== "auto" ? f.rdpSecurity : undefined,
    redirections,
    terminalTheme: !isRdp && f.terminalTheme ? f.terminalTheme : undefined,
  };
  if (f.osIcon) patch.os = osValueForIcon(f.osIcon);
  return patch;
}

export function isFormDirty(form: ConnectionForm, stored: Connection): boolean {
  return JSON.stringify(form) !== JSON.stringify(formFromRecord(stored));
}

/**
 * Copies into `form` only the fields that changed between two stored versions of the record.
 * `own` is the form of what this editor saved last: a field that now holds exactly that came
 * from our own save, so the text being typed (a trailing comma, a space) is kept.
 */
export function mergeStoredChange(
  form: ConnectionForm,
  before: Connection,
  after: Connection,
  own?: ConnectionForm,
): ConnectionForm {
  const a = formFromRecord(before);
  const b = formFromRecord(after);
  let next = form;
  for (const key of Object.keys(b) as (keyof ConnectionForm)[]) {
    const value = JSON.stringify(b[key]);
    if (JSON.stringify(a[key]) === value) continue;
    if (own && JSON.stringify(own[key]) === value) continue;
    if (next === form) next = { ...form };
    (next as unknown as Record<string, unknown>)[key] = b[key];
  }
  return next;
}

/** Port text after the protocol changes: a custom port stays, a default or empty one follows. */
export function portAfterProtocolChange(portText: string, protocol: Protocol): string {
  const t = portText.trim();
  const defaults = Object.values(DEFAULT_PORTS).map(String);
  if (t !== "" && !defaults.includes(t)) return portText;
  return String(defaultPort(protocol));
}
