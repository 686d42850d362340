// Pure functions over the vault document. They never modify their input and keep
// unchanged records as the same objects, so callers can tell changes by identity.

import type {
  CommandHistory,
  Connection,
  DisplaySettings,
  Folder,
  HistoryEntry,
  Protocol,
  Redirections,
  VaultPayload,
  VaultSshKey,
} from "./vaultTypes";

export const LEGACY_USAGE_KEY = "_legacy";
export const HISTORY_MAX_ENTRIES = 200;
export const HISTORY_MAX_COMMAND = 1000;
export const FOLDER_PATH_DEPTH = 32;

const collator = new Intl.Collator("fr");
export const frCompare = (a: string, b: string): number => collator.compare(a, b);

export interface FolderNode {
  folder: Folder;
  children: FolderNode[];
}

export interface FlatFolder {
  id: string;
  name: string;
  depth: number;
}

export interface TagCount {
  tag: string;
  count: number;
}

export interface ListFilter {
  folderId: string | null;
  tags: string[];
  search: string;
  sort?: string;
}

export function nowIso(): string {
  return new Date().toISOString();
}

export function folderTree(folders: Folder[]): FolderNode[] {
  const byParent = new Map<string | null, Folder[]>();
  for (const f of folders) {
    const key = f.parentId ?? null;
    const list = byParent.get(key);
    if (list) list.push(f);
    else byParent.set(key, [f]);
  }
  // Folders whose parent chain never reaches the top (missing parent, loop) are left out.
  const build = (parent: string | null): FolderNode[] =>
    (byParent.get(parent) ?? [])
      .slice()
      .sort((a, b) => frCompare(a.name, b.name))
      .map((folder) => ({ folder, children: build(folder.id) }));
  return build(null);
}

export function folderSubtree(folders: Folder[], folderId: string): Set<string> {
  const out = new Set<string>([folderId]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const f of folders) {
      if (f.parentId && out.has(f.parentId) && !out.has(f.id)) {
        out.add(f.id);
        grew = true;
      }
    }
  }
  return out;
}

export function countInSubtree(folders: Folder[], connections: Connection[], folderId: string): number {
  const ids = folderSubtree(folders, folderId);
  return connections.filter((c) => c.folderId !== null && c.folderId !== undefined && ids.has(c.folderId)).length;
}

export function countByFolder(connections: Connection[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const c of connections) {
    if (c.folderId) out.set(c.folderId, (out.get(c.folderId) ?? 0) + 1);
  }
  return out;
}

export function flattenFolderTree(folders: Folder[]): FlatFolder[] {
  const out: FlatFolder[] = [];
  const walk = (nodes: FolderNode[], depth: number) => {
    for (const n of nodes) {
      out.push({ id: n.folder.id, name: n.folder.name, depth });
      walk(n.children, depth + 1);
    }
  };
  walk(folderTree(folders), 0);
  return out;
}

export function tagCounts(connections: Connection[]): TagCount[] {
  const counts = new Map<string, number>();
  // A tag counts once per connection, even on a record that carries it twice.
  for (const c of connections) for (const t of new Set(c.tags ?? [])) counts.set(t, (counts.get(t) ?? 0) + 1);
  return [...counts.entries()]
    .map(([tag, count]) => ({ tag, count }))
    .sort((a, b) => b.count - a.count || frCompare(a.tag, b.tag));
}

export function folderPath(folders: Folder[], folderId: string | null): string {
  if (folderId === null) return "";
  const byId = new Map(folders.map((f) => [f.id, f]));
  const names: string[] = [];
  let id: string | null = folderId;
  while (id !== null && names.length < FOLDER_PATH_DEPTH) {
    const f = byId.get(id);
    if (!f) break;
    names.unshift(f.name);
    id = f.parentId ?? null;
  }
  return names.join(" / ");
}

export function compareByUsage(a: Connection, b: Connection): number {
  const ua = a.usageCount ?? 0;
  const ub = b.usageCount ?? 0;
  if (ua !== ub) return ub - ua;
  const la = a.lastUsedAt ?? "";
  const lb = b.lastUsedAt ?? "";
  if (la !== lb) return la < lb ? 1 : -1;
  return frCompare(a.name, b.name);
}

export function sortConnections(connections: Connection[], sort?: string): Connection[] {
  const copy = connections.slice();
  if (sort === "name") copy.sort((a, b) => frCompare(a.name, b.name));
  else copy.sort(compareByUsage);
  return copy;
}

export function filterConnections(connections: Connection[], folders: Folder[], filter: ListFilter): Connection[] {
  const search = filter.search.trim().toLowerCase();
  let list = connections;
  if (filter.folderId !== null) {
    if (search || filter.tags.length > 0) {
      const ids = folderSubtree(folders, filter.folderId);
      list = list.filter((c) => c.folderId !== null && c.folderId !== undefined && ids.has(c.folderId));
    } else {
      list = list.filter((c) => c.folderId === filter.folderId);
    }
  }
  if (filter.tags.length > 0) {
    list = list.filter((c) => filter.tags.every((t) => (c.tags ?? []).includes(t)));
  }
  if (search) {
    list = list.filter(
      (c) =>
        c.name.toLowerCase().includes(search) ||
        c.host.toLowerCase().includes(search) ||
        (c.tags ?? []).some((t) => t.toLowerCase().includes(search)),
    );
  }
  return sortConnections(list, filter.sort);
}

export function recordUsage(connection: Connection, deviceId: string, time: string): Connection {
  const byDevice: Record<string, number> = { ...(connection.usageByDevice ?? {}) };
  if (Object.keys(byDevice).length === 0 && (connection.usageCount ?? 0) > 0) {
    byDevice[LEGACY_USAGE_KEY] = connection.usageCount ?? 0;
  }
  byDevice[deviceId] = (byDevice[deviceId] ?? 0) + 1;
  const usageCount = Object.values(byDevice).reduce((s, n) => s + n, 0);
  return { ...connection, usageByDevice: byDevice, usageCount, lastUsedAt: time };
}

const EMPTY_ENTRIES: readonly HistoryEntry[] = Object.freeze([]);

export function historyFor(histories: CommandHistory[] | undefined, connectionId: string): readonly HistoryEntry[] {
  return histories?.find((h) => h.connectionId === connectionId)?.entries ?? EMPTY_ENTRIES;
}

export function isRecordableCommand(command: string): boolean {
  if (command.startsWith(" ")) return false;
  const t = command.trim();
  return t.length >= 1 && t.length <= HISTORY_MAX_COMMAND && !/[\r\n]/.test(t);
}

function replaceGroup(
  histories: CommandHistory[] | undefined,
  connectionId: string,
  change: (group: CommandHistory) => CommandHistory,
): CommandHistory[] {
  const list = histories ?? [];
  const i = list.findIndex((h) => h.connectionId === connectionId);
  if (i < 0) return [...list, change({ connectionId, entries: [] })];
  const out = list.slice();
  out[i] = change(list[i]);
  return out;
}

export function addHistoryEntry(
  histories: CommandHistory[] | undefined,
  connectionId: string,
  command: string,
  time: string,
): CommandHistory[] {
  return replaceGroup(histories, connectionId, (g) => ({
    ...g,
    entries: [{ command, at: time }, ...g.entries.filter((e) => e.command !== command)].slice(0, HISTORY_MAX_ENTRIES),
  }));
}

export function markHistoryRemoved(
  histories: CommandHistory[] | undefined,
  connectionId: string,
  command: string,
  time: string,
): CommandHistory[] {
  return replaceGroup(histories, connectionId, (g) => ({
    ...g,
    entries: g.entries.filter((e) => e.command !== command),
    removed: [{ command, at: time }, ...(g.removed ?? []).filter((e) => e.command !== command)],
  }));
}

export function clearHistoryGroup(histories: CommandHistory[] | undefined, connectionId: string, time: string): CommandHistory[] {
  return replaceGroup(histories, connectionId, (g) => ({ ...g, entries: [], removed: [], clearedAt: time }));
}

export function defaultDisplaySettings(): DisplaySettings {
  return { resolution: "fullscreen", colorDepth: 32 };
}

export function defaultRedirections(): Redirections {
  return { clipboard: true, printers: false, drives: false };
}

export function newId(): string {
  // Web Crypto belongs to the page, not to the ECMAScript library this folder is compiled with.
  return (globalThis as unknown as { crypto: { randomUUID(): string } }).crypto.randomUUID();
}

export function newConnection(fields: Partial<Connection> = {}): Connection {
  const now = nowIso();
  return {
    id: newId(),
    name: "",
    host: "",
    port: 22,
    protocol: "ssh",
    username: "",
    password: "",
    folderId: null,
    tags: [],
    os: "auto",
    display: defaultDisplaySettings(),
    redirections: defaultRedirections(),
    notes: "",
    createdAt: now,
    modifiedAt: now,
    ...fields,
  };
}

export function endpointLabel(protocol: Protocol | string, host: string, port: number | string): string {
  if (protocol === "serial") return `${host} · ${port} bauds`;
  return `${host}:${port}`;
}

export function isTerminalProtocol(protocol: Protocol | string): boolean {
  return protocol === "ssh" || protocol === "serial";
}

export function keyTypeLabel(type: string): string {
  if (type === "ssh-ed25519") return "Ed25519";
  if (type === "ssh-rsa") return "RSA";
  if (type.startsWith("ecdsa-")) return "ECDSA";
  if (type.startsWith("sk-")) return "Clé matérielle";
  return type;
}

export function shortText(text: string | null | undefined): string {
  if (!text) return "";
  const chars = Array.from(text);
  return chars.length > 20 ? chars.slice(0, 19).join("") + "…" : text;
}

export function connectionsUsingKey(connections: Connection[], key: Pick<VaultSshKey, "id">): Connection[] {
  return connections.filter((c) => c.authMethod === "key" && c.keyId === key.id);
}

/** The text to show for a rejected call: the core's own text when there is one. */
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string" && m !== "") return m;
  }
  return fallback;
}

/** What the user sees of the vault: a change here is worth a notice. */
export function vaultContentKey(vault: VaultPayload): string {
  const strip = (c: Connection) => {
    const { usageCount: _u, lastUsedAt: _l, usageByDevice: _d, osDetected: _o, ...rest } = c;
    return rest;
  };
  return JSON.stringify([vault.folders, vault.connections.map(strip), vault.snippets ?? []]);
}
