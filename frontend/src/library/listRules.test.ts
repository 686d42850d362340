import { describe, expect, it, vi } from "vitest";
import type { Connection, Folder } from "../api/types";
import { filterConnections, newConnection } from "../core/vaultDoc";
import { clickRow, emptySelection, lassoSelection, rectFromPoints, targetIds, type SelectionState } from "../core/selection";
import { bulkMenuItems, type BulkActions } from "./bulkMenu";

const folders: Folder[] = [
  { id: "f", name: "Prod", parentId: null },
  { id: "g", name: "Web", parentId: "f" },
];
const c = (id: string, extra: Partial<Connection> = {}) => newConnection({ id, name: id, host: `${id}.lan`, ...extra });

describe("listing", () => {
  const list = [
    c("a", { folderId: "f", tags: ["prod", "db"] }),
    c("b", { folderId: "g", tags: ["prod"] }),
    c("c", { folderId: null, tags: ["Prod", "db"] }),
    c("d", { folderId: "g", usageCount: 3, lastUsedAt: "2026-01-01T00:00:00Z" }),
    c("e", { usageCount: 3, lastUsedAt: "2026-02-01T00:00:00Z" }),
    c("f2", { name: "zz", usageCount: 1 }),
  ];
  const ids = (folderId: string | null, tags: string[], search: string, sort = "usage") =>
    filterConnections(list, folders, { folderId, tags, search, sort }).map((x) => x.id);

  it.each([
    ["folder alone lists its own", "f", [], "", ["a"]],
    ["search widens to the subtree", "f", [], "A", ["a", "b", "d"]],
    ["a tag widens to the subtree", "f", ["prod"], "", ["a", "b"]],
    ["two tags are both required, case-sensitive", null, ["prod", "db"], "", ["a"]],
    ["search matches tags in lower case", null, [], "PROD", ["a", "b", "c"]],
  ] as const)("%s", (_, folderId, tags, search, expected) => {
    expect(ids(folderId, [...tags], search).sort()).toEqual([...expected].sort());
  });

  it("orders by uses, then most recent use, then name", () => {
    expect(ids(null, [], "")).toEqual(["e", "d", "f2", "a", "b", "c"]);
    expect(ids(null, [], "", "name")).toEqual(["a", "b", "c", "d", "e", "f2"]);
  });
});

describe("selection state machine", () => {
  const listed = ["a", "b", "c", "d", "e"];
  type Step = [string, { shift?: boolean; ctrl?: boolean }];
  const run = (steps: Step[], start: SelectionState = emptySelection, rows = listed) => {
    let state = start;
    let shown: string | null = null;
    for (const [id, m] of steps) {
      const r = clickRow(state, id, { shift: !!m.shift, ctrl: !!m.ctrl }, rows);
      state = r.state;
      if (r.show) shown = r.show;
    }
    return { sel: [...state.selected].sort(), anchor: state.anchor, shown };
  };

  it.each([
    ["plain click", [["b", {}]], ["b"], "b", "b"],
    ["shift range forward", [["b", {}], ["d", { shift: true }]], ["b", "c", "d"], "b", "b"],
    ["shift range backward", [["d", {}], ["a", { shift: true }]], ["a", "b", "c", "d"], "d", "d"],
    ["shift without anchor is a plain click", [["c", { shift: true }]], ["c"], "c", "c"],
    ["ctrl adds and moves the anchor", [["a", {}], ["c", { ctrl: true }], ["e", { shift: true }]], ["c", "d", "e"], "c", "a"],
    ["ctrl removes", [["a", {}], ["b", { ctrl: true }], ["a", { ctrl: true }]], ["b"], "a", "a"],
  ] as [string, Step[], string[], string, string][])("%s", (_, steps, sel, anchor, shown) => {
    expect(run(steps)).toEqual({ sel, anchor, shown });
  });

  it("shift after the anchor was filtered out selects only the clicked row", () => {
    const start: SelectionState = { selected: new Set(["x"]), anchor: "x" };
    expect(run([["c", { shift: true }]], start)).toEqual({ sel: ["c"], anchor: "c", shown: null });
  });

  it("lasso adds strictly overlapping rows to the base", () => {
    const rows: [string, { left: number; top: number; right: number; bottom: number }][] = [
      ["a", { left: 0, top: 0, right: 100, bottom: 40 }],
      ["b", { left: 0, top: 40, right: 100, bottom: 80 }],
      ["c", { left: 0, top: 80, right: 100, bottom: 120 }],
    ];
    expect([...lassoSelection(new Set(), rows, rectFromPoints(50, 40, 60, 79))]).toEqual(["b"]);
    expect([...lassoSelection(new Set(["z"]), rows, rectFromPoints(60, 119, 10, 10))].sort()).toEqual(["a", "b", "c", "z"]);
  });

  it("row actions target the multi-selection only when the row is in it", () => {
    expect(targetIds(new Set(["a", "b"]), "a").sort()).toEqual(["a", "b"]);
    expect(targetIds(new Set(["a", "b"]), "c")).toEqual(["c"]);
    expect(targetIds(new Set(["a"]), "a")).toEqual(["a"]);
  });
});

describe("bulk menu", () => {
  const vault = [
    c("s1", { protocol: "ssh" }),
    c("r1", { protocol: "rdp" }),
    c("s2", { protocol: "ssh" }),
    c("t1", { protocol: "serial" }),
  ];
  const agents = { s2: { connectionId: "s2", machineId: "m", machineName: "m", status: "online" } };
  const spy = (): BulkActions => ({
    openSessions: vi.fn(),
    openSideBySide: vi.fn(),
    agentBulk: vi.fn(),
    deployKey: vi.fn(),
    bulkEdit: vi.fn(),
    deleteIds: vi.fn(),
  });
  const menu = (sel: string[], act = spy(), listed = vault) =>
    bulkMenuItems({ listed, connections: vault, selected: new Set(sel), agents }, act);
  const labels = (sel: string[]) => menu(sel).map((i) => (i.separatorBefore ? "| " : "") + i.label);

  it.each([
    [["s1", "r1"], ["Ouvrir les 2 sessions", "| Déployer l’agent Ombix (1 machine)…", "Déployer une clé SSH (1 serveurs)…", "| Étiquettes et dossier (2)…", "| Supprimer la sélection (2)"]],
    [["s1", "t1"], ["Ouvrir les 2 sessions", "Ouvrir côte à côte", "| Déployer l’agent Ombix (1 machine)…", "Déployer une clé SSH (1 serveurs)…", "| Étiquettes et dossier (2)…", "| Supprimer la sélection (2)"]],
    [["s1", "s2", "r1"], ["Ouvrir les 3 sessions", "| Mettre à jour l’agent Ombix (1 machine)…", "Déployer l’agent Ombix (1 machine)…", "Déployer une clé SSH (2 serveurs)…", "| Étiquettes et dossier (3)…", "| Supprimer la sélection (3)"]],
    [["r1", "t1"], ["Ouvrir les 2 sessions", "| Étiquettes et dossier (2)…", "| Supprimer la sélection (2)"]],
  ])("selection %o", (sel, expected) => {
    expect(labels(sel)).toEqual(expected);
  });

  it("passes listed ids in listed order and the whole selection to delete", () => {
    const act = spy();
    const listed = [vault[2], vault[0]]; // s2 then s1; r1 is filtered out
    const items = bulkMenuItems({ listed, connections: vault, selected: new Set(["s1", "s2", "r1"]), agents }, act);
    items[0].onSelect();
    expect(act.openSessions).toHaveBeenCalledWith(["s2", "s1"]);
    items.find((i) => i.label.startsWith("Mettre"))!.onSelect();
    expect(act.agentBulk).toHaveBeenCalledWith("update", ["s2"]);
    items.find((i) => i.label.startsWith("Déployer une"))!.onSelect();
    expect(act.deployKey).toHaveBeenCalledWith(["s1", "s2"]);
    items.at(-1)!.onSelect();
    expect((act.deleteIds as ReturnType<typeof vi.fn>).mock.calls[0][0].sort()).toEqual(["r1", "s1", "s2"]);
    expect(items.at(-1)!.danger).toBe(true);
  });
});
