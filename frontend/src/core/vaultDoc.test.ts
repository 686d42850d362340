import { describe, expect, it } from "vitest";
import type { Connection, Folder } from "../api/types";
import {
  addHistoryEntry,
  clearHistoryGroup,
  compareByUsage,
  connectionsUsingKey,
  countByFolder,
  countInSubtree,
  endpointLabel,
  errorText,
  filterConnections,
  flattenFolderTree,
  folderPath,
  folderSubtree,
  folderTree,
  historyFor,
  isRecordableCommand,
  isTerminalProtocol,
  keyTypeLabel,
  markHistoryRemoved,
  newConnection,
  recordUsage,
  shortText,
  sortConnections,
  tagCounts,
  vaultContentKey,
} from "./vaultDoc";
import { emptyVault } from "../test/fakeShell";

const f = (id: string, name: string, parentId: string | null = null): Folder => ({ id, name, parentId });
const c = (id: string, fields: Partial<Connection> = {}): Connection => newConnection({ id, name: id, host: `${id}.lan`, ...fields });

const folders = [f("r", "Racine"), f("a", "Été", "r"), f("b", "ete", "r"), f("z", "Zoo"), f("e", "Étables"), f("x", "Orphelin", "missing")];

describe("folder tree", () => {
  it("orders siblings with French collation and drops folders without a reachable root", () => {
    expect(flattenFolderTree(folders)).toEqual([
      { id: "e", name: "Étables", depth: 0 },
      { id: "r", name: "Racine", depth: 0 },
      { id: "b", name: "ete", depth: 1 },
      { id: "a", name: "Été", depth: 1 },
      { id: "z", name: "Zoo", depth: 0 },
    ]);
    expect(folderTree(folders).map((n) => n.folder.id)).toEqual(["e", "r", "z"]);
  });

  it("a loop of parents never shows and never hangs", () => {
    const loop = [f("p", "p", "q"), f("q", "q", "p"), f("s", "self", "s")];
    expect(folderTree(loop)).toEqual([]);
    expect([...folderSubtree(loop, "p")].sort()).toEqual(["p", "q"]);
  });

  it.each([
    [null, ""],
    ["r", "Racine"],
    ["a", "Racine / Été"],
    ["x", "Orphelin"],
    ["nope", ""],
  ])("folderPath(%s) = %j", (id, path) => {
    expect(folderPath(folders, id)).toBe(path);
  });

  it("folderPath of a looping chain stops after 32 names", () => {
    const loop = [f("p", "p", "q"), f("q", "q", "p")];
    expect(folderPath(loop, "p").split(" / ")).toHaveLength(32);
  });

  it("counts directly in folders and in subtrees", () => {
    const conns = [c("1", { folderId: "r" }), c("2", { folderId: "a" }), c("3", { folderId: "a" }), c("4")];
    expect(countInSubtree(folders, conns, "r")).toBe(3);
    expect(countInSubtree(folders, conns, "z")).toBe(0);
    expect(Object.fromEntries(countByFolder(conns))).toEqual({ r: 1, a: 2 });
  });
});

describe("tags and ordering", () => {
  it("a tag counts once per connection, even when a record carries it twice", () => {
    const conns = [c("1", { tags: ["prod", "prod"] }), c("2", { tags: ["prod"] })];
    expect(tagCounts(conns)).toEqual([{ tag: "prod", count: 2 }]);
  });

  it("tag counts: most used first, ties with French collation", () => {
    const conns = [c("1", { tags: ["web", "été"] }), c("2", { tags: ["web", "Eta"] }), c("3", { tags: ["zeta"] })];
    expect(tagCounts(conns)).toEqual([
      { tag: "web", count: 2 },
      { tag: "Eta", count: 1 },
      { tag: "été", count: 1 },
      { tag: "zeta", count: 1 },
    ]);
  });

  it("usage order: count, then last use, then name", () => {
    const list = [
      c("b", { usageCount: 2, lastUsedAt: "2026-01-01" }),
      c("a", { usageCount: 2, lastUsedAt: "2026-01-01" }),
      c("c", { usageCount: 2, lastUsedAt: "2026-02-01" }),
      c("d"),
      c("e", { usageCount: 5 }),
    ];
    expect(sortConnections(list, "usage").map((x) => x.id)).toEqual(["e", "c", "a", "b", "d"]);
    expect(sortConnections(list, "name").map((x) => x.id)).toEqual(["a", "b", "c", "d", "e"]);
    expect(compareByUsage(list[0], list[0])).toBe(0);
  });
});

describe("filterConnections", () => {
  const conns = [
    c("top", { folderId: "r", tags: ["Prod"] }),
    c("deep", { folderId: "a", tags: ["prod"], host: "db.example" }),
    c("free", { tags: ["Prod"] }),
  ];
  it.each([
    ["folder alone lists only its own", { folderId: "r", tags: [], search: "" }, ["top"]],
    ["folder with search reaches subfolders", { folderId: "r", tags: [], search: " DB " }, ["deep"]],
    ["folder with a tag reaches subfolders", { folderId: "r", tags: ["prod"], search: "" }, ["deep"]],
    ["tags are case-sensitive", { folderId: null, tags: ["Prod"], search: "" }, ["free", "top"]],
    ["search is not, and matches tags", { folderId: null, tags: [], search: "PROD" }, ["deep", "free", "top"]],
    ["search on the host", { folderId: null, tags: [], search: "example" }, ["deep"]],
  ])("%s", (_, filter, ids) => {
    expect(filterConnections(conns, folders, { ...filter, sort: "name" }).map((x) => x.id)).toEqual(ids);
  });
});

describe("recordUsage", () => {
  it.each([
    ["legacy count moves under _legacy", { usageCount: 5 }, { _legacy: 5, D: 1 }, 6],
    ["first use", {}, { D: 1 }, 1],
    ["another device", { usageCount: 3, usageByDevice: { E: 3 } }, { E: 3, D: 1 }, 4],
    ["same device", { usageCount: 2, usageByDevice: { D: 2 } }, { D: 3 }, 3],
  ])("%s", (_, fields, byDevice, total) => {
    const before = c("x", { modifiedAt: "m", ...fields });
    const after = recordUsage(before, "D", "2026-03-01T00:00:00.000Z");
    expect(after.usageByDevice).toEqual(byDevice);
    expect(after.usageCount).toBe(total);
    expect(after.lastUsedAt).toBe("2026-03-01T00:00:00.000Z");
    expect(after.modifiedAt).toBe("m");
    expect(before.usageByDevice).toEqual((fields as Partial<Connection>).usageByDevice);
  });
});

describe("command history", () => {
  it.each([
    ["ls -la", true],
    [" ls", false],
    ["", false],
    ["   ", false],
    ["a".repeat(1000), true],
    ["a".repeat(1001), false],
    ["echo a\necho b", false],
    ["trailing  ", true],
  ])("isRecordableCommand(%j) = %s", (cmd, ok) => {
    expect(isRecordableCommand(cmd)).toBe(ok);
  });

  it("moves a repeated command to the front and keeps 200 entries", () => {
    let h = addHistoryEntry(undefined, "c", "ls", "t1");
    h = addHistoryEntry(h, "c", "pwd", "t2");
    h = addHistoryEntry(h, "c", "ls", "t3");
    expect(historyFor(h, "c")).toEqual([
      { command: "ls", at: "t3" },
      { command: "pwd", at: "t2" },
    ]);
    for (let i = 0; i < 200; i++) h = addHistoryEntry(h, "c", `cmd${i}`, `u${i}`);
    const entries = historyFor(h, "c");
    expect(entries).toHaveLength(200);
    expect(entries[0].command).toBe("cmd199");
    expect(entries.some((e) => e.command === "ls")).toBe(false);
  });

  it("changes one group and keeps the others by identity", () => {
    const other = { connectionId: "o", entries: [{ command: "x", at: "t" }] };
    const h1 = markHistoryRemoved([other, { connectionId: "c", entries: [{ command: "rm", at: "t0" }] }], "c", "rm", "t1");
    expect(h1[0]).toBe(other);
    expect(h1[1]).toEqual({ connectionId: "c", entries: [], removed: [{ command: "rm", at: "t1" }] });
    const h2 = markHistoryRemoved(h1, "c", "rm", "t2");
    expect(h2[1].removed).toEqual([{ command: "rm", at: "t2" }]);
    const h3 = clearHistoryGroup(h2, "new", "t3");
    expect(h3.slice(0, 2)).toEqual(h2);
    expect(h3[2]).toEqual({ connectionId: "new", entries: [], removed: [], clearedAt: "t3" });
    expect(historyFor(h3, "absent")).toBe(historyFor(undefined, "x"));
  });
});

describe("small formatters", () => {
  it("newConnection defaults and overrides", () => {
    const n = newConnection({ name: "srv", port: 3389, protocol: "rdp" });
    expect(n).toMatchObject({
      name: "srv",
      port: 3389,
      protocol: "rdp",
      username: "",
      password: "",
      folderId: null,
      tags: [],
      os: "auto",
      display: { resolution: "fullscreen", colorDepth: 32 },
      redirections: { clipboard: true, printers: false, drives: false },
      notes: "",
    });
    expect(n.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(n.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it.each([
    ["serial", "COM3", 9600, "COM3 · 9600 bauds"],
    ["ssh", "h", 22, "h:22"],
    ["rdp", "[::1]", 3389, "[::1]:3389"],
  ])("endpointLabel(%s)", (p, h, port, label) => {
    expect(endpointLabel(p, h, port)).toBe(label);
  });

  it.each([
    ["ssh-ed25519", "Ed25519"],
    ["ssh-rsa", "RSA"],
    ["ecdsa-sha2-nistp256", "ECDSA"],
    ["sk-ssh-ed25519@openssh.com", "Clé matérielle"],
    ["ssh-dss", "ssh-dss"],
  ])("keyTypeLabel(%s)", (t, l) => expect(keyTypeLabel(t)).toBe(l));

  it.each([
    [null, ""],
    ["a".repeat(20), "a".repeat(20)],
    ["a".repeat(21), "a".repeat(19) + "…"],
  ])("shortText(%j)", (t, s) => expect(shortText(t)).toBe(s));

  it.each([
    ["le texte", "fb", "le texte"],
    [new Error("boum"), "fb", "boum"],
    [new Error(""), "fb", "fb"],
    [{ message: 3 }, "fb", "fb"],
    [undefined, "Copie impossible", "Copie impossible"],
  ])("errorText(%j)", (e, fb, text) => expect(errorText(e, fb)).toBe(text));

  it("terminal protocols and key users", () => {
    expect(["ssh", "serial", "rdp"].map(isTerminalProtocol)).toEqual([true, true, false]);
    const conns = [c("1", { authMethod: "key", keyId: "k" }), c("2", { keyId: "k" }), c("3", { authMethod: "key", keyId: "j" })];
    expect(connectionsUsingKey(conns, { id: "k" }).map((x) => x.id)).toEqual(["1"]);
  });

  it("vaultContentKey ignores counters and detected systems", () => {
    const v = { ...emptyVault(), connections: [c("1")] };
    const counted = { ...v, connections: [{ ...v.connections[0], usageCount: 3, lastUsedAt: "t", usageByDevice: { d: 3 }, osDetected: "x" }] };
    expect(vaultContentKey(counted)).toBe(vaultContentKey(v));
    expect(vaultContentKey({ ...v, snippets: [{ id: "s", name: "n", command: "c", createdAt: "", modifiedAt: "" }] })).not.toBe(vaultContentKey(v));
  });
});
