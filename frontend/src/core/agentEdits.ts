// Vault edits asked for by the agent server: discovered hosts to import and maintenance
// operations on the connection records. Pure: the store applies the results.

import type { AgentOperation, AgentOperationResult, AgentSuggestion } from "./agentTypes";
import type { Connection, Folder, VaultPayload } from "./vaultTypes";
import { folderSubtree, newConnection, newId, nowIso } from "./vaultDoc";

export const SUGGESTION_FOLDER = "homelab";

export type Resolved = Record<string, string[]>;

// Every trailing dot goes, as in the core's host-name rules ("web.lan.." is "web.lan").
export function normalizeHostName(host: string): string {
  return host.trim().replace(/\.+$/, "").toLowerCase();
}

export function isIpLiteral(host: string): boolean {
  return /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host) || host.includes(":");
}

export function hostAliases(host: string, resolved: Resolved): string[] {
  const n = normalizeHostName(host);
  return [n, ...(resolved[n] ?? []).map(normalizeHostName)];
}

export function hasCredentials(c: Connection): boolean {
  return c.username.trim() !== "" || c.password !== "" || Boolean(c.keyId) || (c.keyPath ?? "").trim() !== "";
}

export function namesToResolve(vault: VaultPayload, operations: AgentOperation[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (h: string) => {
    const n = normalizeHostName(h);
    if (n && !isIpLiteral(n) && !seen.has(n)) {
      seen.add(n);
      out.push(n);
    }
  };
  for (const c of vault.connections) if (c.protocol !== "serial" && c.host.trim()) add(c.host);
  for (const op of operations) for (const h of op.params?.hosts ?? []) add(h);
  return out;
}

const plural = (n: number) => (n > 1 ? "s" : "");

function protocolKeys(protocol: string, host: string, resolved: Resolved): string[] {
  const n = normalizeHostName(host);
  return [n, ...(resolved[n] ?? []).map((a) => a.toLowerCase())].map((alias) => `${protocol}|${alias}`);
}

export function frenchDate(date: Date): string {
  return date.toLocaleDateString("fr-FR", { day: "2-digit", month: "2-digit", year: "numeric" });
}

export function importAgentSuggestions(
  vault: VaultPayload,
  suggestions: AgentSuggestion[],
  resolved: Resolved,
  now: Date = new Date(),
): { vault: VaultPayload; added: number; skipped: number } {
  const collected = new Set<string>();
  for (const c of vault.connections) for (const k of protocolKeys(c.protocol, c.host, resolved)) collected.add(k);
  const kept: AgentSuggestion[] = [];
  for (const s of suggestions) {
    if (s.protocol !== "ssh" && s.protocol !== "rdp") continue;
    if (!s.host || s.host.trim() === "") continue;
    const keys = protocolKeys(s.protocol, s.host, resolved);
    if (keys.some((k) => collected.has(k))) continue;
    for (const k of keys) collected.add(k);
    kept.push(s);
  }
  if (kept.length === 0) return { vault, added: 0, skipped: suggestions.length };

  const named = vault.folders.filter((f) => f.name.trim().toLowerCase() === SUGGESTION_FOLDER);
  let folders = vault.folders;
  let folder: Folder | undefined = named.find((f) => f.parentId === null || f.parentId === undefined) ?? named[0];
  if (!folder) {
    folder = { id: newId(), name: SUGGESTION_FOLDER, parentId: null };
    folders = [...folders, folder];
  }
  const at = nowIso();
  const line = `Ajoutée par Ombix le ${frenchDate(now)} — identifiants à compléter.`;
  const added = kept.map((s) =>
    newConnection({
      name: (s.name ?? "").trim() || s.host.trim(),
      host: s.host.trim(),
      port: s.port,
      protocol: s.protocol as "ssh" | "rdp",
      os: s.os ?? "auto",
      tags: [...new Set(s.tags ?? [])],
      folderId: folder!.id,
      notes: [s.notes ?? "", line].filter((x) => x !== "").join("\n"),
      createdAt: at,
      modifiedAt: at,
    }),
  );
  return {
    vault: { ...vault, folders, connections: [...vault.connections, ...added] },
    added: kept.length,
    skipped: suggestions.length - kept.length,
  };
}

const label = (c: Connection) => `${c.name} (${c.host})`;

/** Maps the list, keeping the same list when no record changed. */
function dedupeKey(c: Connection): string {
  return `${c.protocol}|${c.port}|${normalizeHostName(c.host)}`;
}

function mapKeep(list: Connection[], f: (c: Connection) => Connection): Connection[] {
  let changed = false;
  const out = list.map((c) => {
    const n = f(c);
    if (n !== c) changed = true;
    return n;
  });
  return changed ? out : list;
}

export function applyAgentOperations(
  vault: VaultPayload,
  operations: AgentOperation[],
  resolved: Resolved,
): { vault: VaultPayload; results: AgentOperationResult[]; changed: boolean; removedIds: string[] } {
  let list = vault.connections;
  const results: AgentOperationResult[] = [];
  const removedIds: string[] = [];
  let changed = false;

  for (const op of operations) {
    const params = op.params ?? {};
    let inScope: (c: Connection) => boolean = () => true;
    let suffix = "";
    if (params.folder !== undefined && params.folder !== null) {
      const want = params.folder.trim().toLowerCase();
      const ids = new Set<string>();
      for (const f of vault.folders)
        if (f.name.trim().toLowerCase() === want) for (const id of folderSubtree(vault.folders, f.id)) ids.add(id);
      inScope = (c) => c.folderId !== null && c.folderId !== undefined && ids.has(c.folderId);
      suffix = ` (dossier « ${params.folder} »)`;
    }

    if (op.type === "dedupe") {
      changed = true;
      const candidates = list.filter((c) => inScope(c) && c.protocol !== "serial" && c.host.trim() !== "");
      // Duplicates: same protocol, same port and the same normalised host (an IP literal included).
      // A shared DNS alias alone never makes a duplicate: deletions must not hinge on resolution,
      // and two services on one NAT address or one host on two ports are different records.
      const parent = candidates.map((_, i) => i);
      const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
      const owner = new Map<string, number>();
      candidates.forEach((c, i) => {
        const key = dedupeKey(c);
        const j = owner.get(key);
        if (j === undefined) owner.set(key, i);
        else parent[find(i)] = find(j);
      });
      const groups = new Map<number, Connection[]>();
      candidates.forEach((c, i) => {
        const r = find(i);
        const g = groups.get(r);
        if (g) g.push(c);
        else groups.set(r, [c]);
      });
      const remove = new Set<string>();
      const details: string[] = [];
      let multi = 0;
      for (const g of groups.values()) {
        if (g.length < 2) continue;
        const withCreds = g.filter(hasCredentials);
        const kept =
          withCreds.length > 0 ? withCreds : [g.reduce((a, b) => (b.createdAt < a.createdAt ? b : a))];
        for (const c of g) {
          if (kept.includes(c) || hasCredentials(c)) continue;
          remove.add(c.id);
          details.push(`supprimée : ${label(c)} — doublon de ${label(kept[0])}`);
        }
        if (withCreds.length > 1) {
          multi += 1;
          details.push(`conservées (identifiants des deux côtés) : ${withCreds.map(label).join(", ")}`);
        }
      }
      if (remove.size > 0) list = list.filter((c) => !remove.has(c.id));
      removedIds.push(...remove);
      const w = remove.size;
      let summary = `${w} doublon${plural(w)} sans identifiant supprimé${plural(w)}${suffix}`;
      if (multi > 0) summary += `, ${multi} doublon${plural(multi)} avec identifiants laissé${plural(multi)}`;
      results.push({ id: op.id, ok: true, summary, details });
    } else if (op.type === "remove_tags") {
      changed = true;
      const drop = new Set((params.tags ?? []).map((t) => t.toLowerCase()));
      const now = nowIso();
      let tags = 0;
      let records = 0;
      list = mapKeep(list, (c) => {
        if (!inScope(c)) return c;
        const left = c.tags.filter((t) => !drop.has(t.toLowerCase()));
        if (left.length === c.tags.length) return c;
        tags += c.tags.length - left.length;
        records += 1;
        return { ...c, tags: left, modifiedAt: now };
      });
      results.push({
        id: op.id,
        ok: true,
        summary: `${tags} étiquette${plural(tags)} retirée${plural(tags)} sur ${records} fiche${plural(records)}${suffix}`,
        details: [],
      });
    } else if (op.type === "add_tags") {
      changed = true;
      const targets = new Set((params.hosts ?? []).flatMap((h) => hostAliases(h, resolved)));
      const wanted = params.tags ?? [];
      const now = nowIso();
      const details: string[] = [];
      let records = 0;
      list = mapKeep(list, (c) => {
        if (!inScope(c) || c.protocol === "serial") return c;
        if (!hostAliases(c.host, resolved).some((a) => targets.has(a))) return c;
        const missing: string[] = [];
        for (const t of wanted) {
          const lower = t.toLowerCase();
          if (![...c.tags, ...missing].some((x) => x.toLowerCase() === lower)) missing.push(t);
        }
        if (missing.length === 0) return c;
        records += 1;
        details.push(`${label(c)} : ${missing.join(", ")}`);
        return { ...c, tags: [...c.tags, ...missing], modifiedAt: now };
      });
      results.push({
        id: op.id,
        ok: true,
        summary: `${wanted.join(", ")} ajoutée(s) sur ${records} fiche${plural(records)}${suffix}`,
        details,
      });
    } else {
      results.push({ id: op.id, ok: false, summary: `opération inconnue : ${op.type}`, details: [] });
    }
  }

  const gone = new Set(removedIds);
  const next: VaultPayload =
    list === vault.connections
      ? vault
      : {
          ...vault,
          connections: list,
          ...(gone.size > 0 && vault.history ? { history: vault.history.filter((h) => !gone.has(h.connectionId)) } : {}),
        };
  return { vault: next, results, changed, removedIds };
}
