// The store's edits of the vault document as pure functions: each takes the document and gives
// the next one, or the same object when nothing changes (the store then saves nothing). Time
// stamps come in as arguments.
import type { CommandHistory, Connection, Folder, Snippet, VaultPayload, VaultSettings } from "./vaultTypes";
import { folderSubtree } from "./vaultDoc";

export function touchVault(vault: VaultPayload, now: string): VaultPayload {
  return { ...vault, meta: { ...vault.meta, modifiedAt: now } };
}

/** Applies `change` to the connections with those ids; the document stays the same object when none changed. */
export function mapConnections(
  vault: VaultPayload,
  ids: ReadonlySet<string>,
  change: (c: Connection) => Connection,
): { vault: VaultPayload; changed: boolean } {
  let changed = false;
  const connections = vault.connections.map((c) => {
    if (!ids.has(c.id)) return c;
    const next = change(c);
    if (next !== c) changed = true;
    return next;
  });
  return { vault: changed ? { ...vault, connections } : vault, changed };
}

export function withoutKeys<T extends object>(obj: T, keys: string[]): T {
  const copy = { ...obj } as Record<string, unknown>;
  for (const k of keys) delete copy[k];
  return copy as T;
}

export function mergeSettings(vault: VaultPayload, fields: Partial<VaultSettings>): VaultPayload {
  return { ...vault, settings: { ...vault.settings, ...fields } };
}

// --- Connections

export function addConnection(vault: VaultPayload, c: Connection): VaultPayload {
  return { ...vault, connections: [...vault.connections, c] };
}

export function updateConnection(vault: VaultPayload, id: string, fields: Partial<Connection>, now: string): VaultPayload {
  return mapConnections(vault, new Set([id]), (c) => ({ ...c, ...fields, modifiedAt: now })).vault;
}

/** Removes those connections with their command histories. */
export function removeConnections(vault: VaultPayload, ids: ReadonlySet<string>): VaultPayload {
  return {
    ...vault,
    connections: vault.connections.filter((c) => !ids.has(c.id)),
    history: (vault.history ?? []).filter((h) => !ids.has(h.connectionId)),
  };
}

/**
 * Undo of a removal: puts back, into the document as it now is, each removed connection that is
 * not present again (stamped `now`, so it outdates the core's tombstone) with its histories.
 */
export function restoreConnections(
  vault: VaultPayload,
  removed: Connection[],
  removedHistories: CommandHistory[],
  now: string,
): { vault: VaultPayload; restored: Connection[] } {
  const present = new Set(vault.connections.map((c) => c.id));
  const back = removed.filter((c) => !present.has(c.id));
  if (back.length === 0) return { vault, restored: [] };
  const backIds = new Set(back.map((c) => c.id));
  const histories = (vault.history ?? []).filter((h) => !backIds.has(h.connectionId));
  return {
    vault: {
      ...vault,
      connections: [...vault.connections, ...back.map((c) => ({ ...c, modifiedAt: now }))],
      history: [...histories, ...removedHistories.filter((h) => backIds.has(h.connectionId))],
    },
    restored: back,
  };
}

export function moveConnections(vault: VaultPayload, ids: string[], folderId: string | null, now: string): VaultPayload {
  return mapConnections(vault, new Set(ids), (c) => ((c.folderId ?? null) === folderId ? c : { ...c, folderId, modifiedAt: now }))
    .vault;
}

export interface BulkEdit {
  addTags?: string[];
  removeTags?: string[];
  folderId?: string | null;
}

/** Tags minus `removeTags` and plus the distinct `addTags` (both case-insensitive); folder when given. */
export function editConnections(vault: VaultPayload, ids: string[], edit: BulkEdit, now: string): VaultPayload {
  const { addTags = [], removeTags = [], folderId } = edit;
  const remove = new Set(removeTags.map((t) => t.toLowerCase()));
  const add: string[] = [];
  for (const raw of addTags) {
    const t = raw.trim();
    if (t && !add.some((a) => a.toLowerCase() === t.toLowerCase())) add.push(t);
  }
  return mapConnections(vault, new Set(ids), (c) => {
    const kept = c.tags.filter((t) => !remove.has(t.toLowerCase()));
    const tags = [...kept, ...add.filter((t) => !kept.some((k) => k.toLowerCase() === t.toLowerCase()))];
    const nextFolder = folderId === undefined ? (c.folderId ?? null) : folderId;
    const tagsChanged = tags.length !== c.tags.length || tags.some((t, i) => t !== c.tags[i]);
    if (!tagsChanged && nextFolder === (c.folderId ?? null)) return c;
    return { ...c, tags, folderId: nextFolder, modifiedAt: now };
  }).vault;
}

/** A detected system does not change the record's `modifiedAt`. */
export function setDetectedOs(vault: VaultPayload, id: string, value: string): VaultPayload {
  return mapConnections(vault, new Set([id]), (c) => (c.osDetected === value ? c : { ...c, osDetected: value })).vault;
}

// --- Folders

export function addFolder(vault: VaultPayload, folder: Folder): VaultPayload {
  return { ...vault, folders: [...vault.folders, folder] };
}

export function renameFolder(vault: VaultPayload, id: string, name: string, now: string): VaultPayload {
  const n = name.trim();
  const f = vault.folders.find((x) => x.id === id);
  if (!f || !n || f.name === n) return vault;
  return { ...vault, folders: vault.folders.map((x) => (x.id === id ? { ...x, name: n, modifiedAt: now } : x)) };
}

export function setFolderColor(vault: VaultPayload, id: string, color: string | null | undefined, now: string): VaultPayload {
  const f = vault.folders.find((x) => x.id === id);
  if (!f || (f.color ?? null) === (color || null)) return vault;
  const next = color ? { ...f, color } : withoutKeys(f, ["color"]);
  return { ...vault, folders: vault.folders.map((x) => (x.id === id ? { ...next, modifiedAt: now } : x)) };
}

/** The folder with all its descendants, every connection in them and their histories. */
export function removeFolder(
  vault: VaultPayload,
  id: string,
): { vault: VaultPayload; folderIds: Set<string>; connectionIds: Set<string> } {
  const folderIds = folderSubtree(vault.folders, id);
  const connectionIds = new Set(vault.connections.filter((c) => c.folderId && folderIds.has(c.folderId)).map((c) => c.id));
  return {
    vault: {
      ...vault,
      folders: vault.folders.filter((f) => !folderIds.has(f.id)),
      connections: vault.connections.filter((c) => !connectionIds.has(c.id)),
      history: (vault.history ?? []).filter((h) => !connectionIds.has(h.connectionId)),
    },
    folderIds,
    connectionIds,
  };
}

// --- SSH keys

export function renameSshKey(vault: VaultPayload, id: string, name: string, now: string): VaultPayload {
  const n = name.trim();
  const k = (vault.sshKeys ?? []).find((x) => x.id === id);
  if (!k || !n || k.name === n) return vault;
  return { ...vault, sshKeys: (vault.sshKeys ?? []).map((x) => (x.id === id ? { ...x, name: n, modifiedAt: now } : x)) };
}

/** Removes the key; the connections that used it lose `authMethod` and `keyId`. */
export function deleteSshKey(vault: VaultPayload, id: string, now: string): VaultPayload {
  if (!(vault.sshKeys ?? []).some((k) => k.id === id)) return vault;
  const users = new Set(vault.connections.filter((c) => c.keyId === id).map((c) => c.id));
  const next = mapConnections(vault, users, (c) => ({ ...withoutKeys(c, ["authMethod", "keyId"]), modifiedAt: now })).vault;
  return { ...next, sshKeys: (vault.sshKeys ?? []).filter((k) => k.id !== id) };
}

export function applyKeyToConnections(vault: VaultPayload, ids: string[], keyId: string, now: string): VaultPayload {
  return mapConnections(vault, new Set(ids), (c) => ({
    ...withoutKeys(c, ["keyPath"]),
    authMethod: "key",
    keyId,
    modifiedAt: now,
  })).vault;
}

export function applyPasswordToConnection(vault: VaultPayload, id: string, now: string): VaultPayload {
  return mapConnections(vault, new Set([id]), (c) => ({
    ...withoutKeys(c, ["authMethod", "keyId", "keyPath"]),
    modifiedAt: now,
  })).vault;
}

// --- Snippets

/** A blank name takes the first 48 characters of the trimmed command. */
export function newSnippet(id: string, name: string, command: string, now: string): Snippet {
  const n = name.trim() || Array.from(command.trim()).slice(0, 48).join("");
  return { id, name: n, command, createdAt: now, modifiedAt: now };
}

export function addSnippet(vault: VaultPayload, snippet: Snippet): VaultPayload {
  return { ...vault, snippets: [...(vault.snippets ?? []), snippet] };
}

export function updateSnippet(vault: VaultPayload, id: string, fields: { name: string; command: string }, now: string): VaultPayload {
  return {
    ...vault,
    snippets: (vault.snippets ?? []).map((x) =>
      x.id === id ? { ...x, name: fields.name.trim() || x.name, command: fields.command, modifiedAt: now } : x,
    ),
  };
}

export function removeSnippet(vault: VaultPayload, id: string): VaultPayload {
  return { ...vault, snippets: (vault.snippets ?? []).filter((x) => x.id !== id) };
}
