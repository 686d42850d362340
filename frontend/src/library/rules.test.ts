import { describe, expect, it } from "vitest";
import type { Connection, Folder, SyncStatus } from "../api/types";
import { countByFolder, countInSubtree, filterConnections, flattenFolderTree, folderTree, newConnection } from "../core/vaultDoc";
import { syncStateText, syncToneWord } from "./syncState";
import { deleteFolderMessage, FOLDER_COLORS, isSameColor } from "../core/folderRules";
import { visibleFolderRows } from "./folderRows";

const at = "2026-03-04T09:05:00Z";
const localHm = new Date(at).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });

describe("sync state text and tone", () => {
  const cases: [string, boolean, SyncStatus | null, string, string][] = [
    ["sync off", false, { enabled: true, connected: true }, "Synchronisation désactivée", "muted"],
    ["no status yet", true, null, "Hors ligne", "warn"],
    ["offline with error", true, { enabled: true, connected: false, lastError: "délai dépassé" }, "Hors ligne — délai dépassé", "warn"],
    ["connected with error", true, { enabled: true, connected: true, lastError: "conflit" }, "Connecté — conflit", "warn"],
    ["connected, never synced", true, { enabled: true, connected: true }, "Synchronisé", "ok"],
    ["connected and synced", true, { enabled: true, connected: true, lastSync: at }, `Synchronisé · dernière synchro ${localHm}`, "ok"],
    ["not connected, no error", true, { enabled: true, connected: false, lastSync: at }, "Hors ligne", "warn"],
  ];
  it.each(cases)("%s", (_, enabled, status, text, tone) => {
    expect(syncStateText(enabled, status)).toEqual({ text, tone });
  });

  it("formats the hour with two digits", () => {
    expect(localHm).toMatch(/^\d\d:\d\d$/);
  });

  it.each([
    ["ok", "Synchronisé"],
    ["warn", "Hors ligne"],
    ["muted", "Local"],
  ] as const)("footer word for %s", (tone, word) => {
    expect(syncToneWord(tone)).toBe(word);
  });
});

describe("delete-folder message", () => {
  it.each([
    [0, "« Prod », ainsi que ses sous-dossiers, seront supprimés définitivement."],
    [1, "« Prod » et ses 1 connexion, ainsi que ses sous-dossiers, seront supprimés définitivement."],
    [2, "« Prod » et ses 2 connexions, ainsi que ses sous-dossiers, seront supprimés définitivement."],
  ])("with %i connections", (n, text) => {
    expect(deleteFolderMessage("Prod", n)).toBe(text);
  });
});

describe("colour rules", () => {
  it("keeps the palette order", () => {
    expect(FOLDER_COLORS.map((c) => c.label)).toEqual([
      "Bleu", "Violet", "Rose", "Rouge", "Orange", "Jaune", "Vert", "Turquoise", "Gris",
    ]);
  });
  it.each([
    ["#4c8cff", "#4C8CFF", true],
    ["#4C8CFF", "#4C8CFF", true],
    ["#4C8CFE", "#4C8CFF", false],
    [undefined, "#4C8CFF", false],
    ["", "#4C8CFF", false],
  ])("%s vs %s", (stored, swatch, same) => {
    expect(isSameColor(stored, swatch)).toBe(same);
  });
});

function folder(id: string, name: string, parentId: string | null): Folder {
  return { id, name, parentId };
}
function conn(id: string, folderId: string | null, extra: Partial<Connection> = {}): Connection {
  return newConnection({ id, name: id, host: `${id}.lan`, folderId, ...extra });
}

describe("folder tree from other devices", () => {
  // a: root; b under a; orphan under a deleted parent; x <-> y loop; z under the loop.
  const folders = [
    folder("a", "Alpha", null),
    folder("b", "Beta", "a"),
    folder("o", "Orphelin", "gone"),
    folder("x", "X", "y"),
    folder("y", "Y", "x"),
    folder("z", "Z", "x"),
    folder("self", "Soi", "self"),
  ];
  const connections = [conn("c1", "a"), conn("c2", "o"), conn("c3", "x"), conn("c4", "z"), conn("c5", null)];

  it("shows only folders reachable from the top level, without hanging", () => {
    const rows = visibleFolderRows(folderTree(folders), new Set());
    expect(rows.map((r) => [r.folder.id, r.depth])).toEqual([
      ["a", 0],
      ["b", 1],
    ]);
    expect(flattenFolderTree(folders).map((f) => f.id)).toEqual(["a", "b"]);
  });

  it("keeps every connection under the root listing", () => {
    const all = filterConnections(connections, folders, { folderId: null, tags: [], search: "", sort: "name" });
    expect(all.map((c) => c.id)).toEqual(["c1", "c2", "c3", "c4", "c5"]);
    const found = filterConnections(connections, folders, { folderId: null, tags: [], search: "c4", sort: "name" });
    expect(found.map((c) => c.id)).toEqual(["c4"]);
  });

  it("counts and subtrees stay finite on a loop", () => {
    expect(countInSubtree(folders, connections, "x")).toBe(2);
    expect(countByFolder(connections).get("a")).toBe(1);
  });

  it("hides the descendants of a collapsed folder", () => {
    const deep = [folder("a", "A", null), folder("b", "B", "a"), folder("c", "C", "b"), folder("d", "D", null)];
    const rows = visibleFolderRows(folderTree(deep), new Set(["a"]));
    expect(rows.map((r) => r.folder.id)).toEqual(["a", "d"]);
    expect(rows[0].hasChildren).toBe(true);
    expect(rows[1].hasChildren).toBe(false);
    expect(visibleFolderRows(folderTree(deep), new Set(["b"])).map((r) => r.folder.id)).toEqual(["a", "b", "d"]);
  });

  it("counts a deep subtree in the delete message but only own connections in the badge", () => {
    const deep = [folder("a", "A", null), folder("b", "B", "a"), folder("c", "C", "b"), folder("d", "D", "c")];
    const cs = [conn("1", "a"), conn("2", "b"), conn("3", "c"), conn("4", "d"), conn("5", "d")];
    expect(countByFolder(cs).get("a")).toBe(1);
    expect(deleteFolderMessage("A", countInSubtree(deep, cs, "a"))).toContain("et ses 5 connexions");
  });
});
