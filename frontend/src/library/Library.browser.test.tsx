import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { flushSync } from "react-dom";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { filterConnections, newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Connection, VaultPayload } from "../api/types";
import { ContextMenu } from "../components/ContextMenu";
import { Sidebar } from "./Sidebar";
import { ConnectionList } from "./ConnectionList";
import { ConnectionDetail } from "./ConnectionEditor";

let shell: FakeShell;

function vault(): VaultPayload {
  const v = emptyVault("Labo");
  v.folders = [
    { id: "f1", name: "Production", parentId: null },
    { id: "f2", name: "Tests", parentId: null },
  ];
  v.connections = ["alpha", "bravo", "charlie", "delta", "echo"].map((name, i) =>
    newConnection({ id: `c${i + 1}`, name, host: `${name}.lan`, port: 22, protocol: "ssh", folderId: i === 4 ? "f2" : null }),
  );
  return v;
}

beforeEach(() => {
  // Real input events drive these tests; React's act() bookkeeping does not apply.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  shell = installFakeShell({ ssh_list_keys: [] });
  useAppStore.setState({ locked: false, vault: vault() });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
  document.body.classList.remove("dragging-conn");
});

function Library() {
  return (
    <div style={{ display: "flex", gap: 12, height: 700, padding: 12 }}>
      <Sidebar />
      <ConnectionList />
      <ConnectionDetail />
    </div>
  );
}

const center = (el: Element) => {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};
const fire = (type: string, target: Element, x: number, y: number, extra: MouseEventInit = {}) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...extra }));
const row = (id: string) => document.querySelector(`[data-conn-id="${id}"]`)!;
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

/** Press on `from`, move in steps to (x, y), release there; then the click the browser would send. */
async function pressMoveRelease(from: Element, start: { x: number; y: number }, x: number, y: number) {
  fire("mousedown", from, start.x, start.y);
  for (let i = 1; i <= 4; i++) {
    const px = start.x + ((x - start.x) * i) / 4;
    const py = start.y + ((y - start.y) * i) / 4;
    fire("mousemove", document.elementFromPoint(px, py) ?? document.body, px, py);
    await frame();
  }
  const under = document.elementFromPoint(x, y) ?? document.body;
  fire("mouseup", under, x, y);
  return under;
}

const folderOf = (id: string) => useAppStore.getState().vault!.connections.find((c) => c.id === id)!.folderId;

describe("context menu placement", () => {
  it("stays 8 px inside the window near the bottom-right corner", async () => {
    const items = ["Un", "Deux", "Trois"].map((label) => ({ label, onSelect: () => {} }));
    render(<ContextMenu menu={{ x: window.innerWidth - 4, y: window.innerHeight - 4, items }} onClose={() => {}} />);
    await frame();
    const r = document.querySelector(".context-menu")!.getBoundingClientRect();
    expect(r.width).toBeGreaterThan(100);
    expect(Math.round(window.innerWidth - r.right)).toBe(8);
    expect(Math.round(window.innerHeight - r.bottom)).toBe(8);
  });
});

describe("list gestures", () => {
  it("lassoes three rows from the empty part of the list", async () => {
    render(<Library />);
    const body = document.querySelector(".conn-list-body")!;
    const last = row("c5").getBoundingClientRect();
    const start = { x: last.left + 40, y: last.bottom + 60 };
    expect(document.elementFromPoint(start.x, start.y)).toBe(body);
    const mid3 = center(row("c3"));
    const under = await pressMoveRelease(body, start, mid3.x + 30, mid3.y);
    fire("click", under, mid3.x + 30, mid3.y);
    const selected = [...document.querySelectorAll(".conn-row.selected")].map((r) => r.getAttribute("data-conn-id"));
    expect(selected).toEqual(["c3", "c4", "c5"]);
    expect(screen.getByText("Actions sur 3 ▾")).toBeTruthy();
    expect(document.querySelector(".conn-lasso")).toBeNull();
  });

  it("drags a row onto a folder, then onto the root", async () => {
    render(<Library />);
    const target = document.querySelector('[data-folder-drop="f1"]')!;
    const to = center(target);
    fire("mousedown", row("c2"), center(row("c2")).x, center(row("c2")).y);
    fire("mousemove", document.body, to.x, to.y);
    await frame();
    expect(document.body.classList.contains("dragging-conn")).toBe(true);
    const ghost = document.querySelector(".conn-drag-ghost")!;
    expect(ghost.textContent).toBe("bravo");
    // The ghost keeps the pointer's offset inside the row and the row's width.
    const rowBox = row("c2").getBoundingClientRect();
    const ghostBox = ghost.getBoundingClientRect();
    expect(Math.round(ghostBox.left)).toBe(Math.round(to.x - (center(row("c2")).x - rowBox.left)));
    expect(Math.round(ghostBox.width)).toBe(Math.round(rowBox.width));
    expect(document.querySelector('[data-folder-drop="f1"]')!.classList.contains("drop-target")).toBe(true);
    fire("mouseup", document.elementFromPoint(to.x, to.y)!, to.x, to.y);
    await frame();
    expect(folderOf("c2")).toBe("f1");
    expect(useAppStore.getState().dndFolderTarget).toBeNull();
    expect(document.body.classList.contains("dragging-conn")).toBe(false);

    // c5 lives in Tests: show everything and drop it on the root row.
    const root = center(document.querySelector('[data-folder-drop="root"]')!);
    await pressMoveRelease(row("c5"), center(row("c5")), root.x, root.y);
    await frame();
    expect(folderOf("c5")).toBeNull();
  });

  it("moves several selected rows together", async () => {
    render(<Library />);
    await userEvent.click(row("c1"));
    await userEvent.keyboard("{Control>}");
    await userEvent.click(row("c3"));
    await userEvent.keyboard("{/Control}");
    const to = center(document.querySelector('[data-folder-drop="f2"]')!);
    fire("mousedown", row("c3"), center(row("c3")).x, center(row("c3")).y);
    fire("mousemove", document.body, to.x, to.y);
    await frame();
    expect(document.querySelector(".conn-drag-ghost")!.textContent).toBe("2 connexions");
    fire("mouseup", document.elementFromPoint(to.x, to.y)!, to.x, to.y);
    expect([folderOf("c1"), folderOf("c3"), folderOf("c2")]).toEqual(["f2", "f2", null]);
  });

  it("moves nothing when released outside any folder, and swallows the following click", async () => {
    render(<Library />);
    const saves = shell.callsOf("save_vault").length;
    const header = document.querySelector(".conn-list-title")!;
    const out = center(header);
    const from = center(row("c1"));
    fire("mousedown", row("c1"), from.x, from.y);
    fire("mousemove", document.body, out.x, out.y);
    await frame();
    fire("mouseup", header, out.x, out.y);
    fire("click", document.querySelector(".conn-list")!, out.x, out.y);
    fire("click", row("c1"), from.x, from.y);
    await frame();
    expect(shell.callsOf("save_vault")).toHaveLength(saves);
    expect(useAppStore.getState().vault!.connections.every((c) => c.folderId === (c.id === "c5" ? "f2" : null))).toBe(true);
    expect(useAppStore.getState().selectedConnectionId).toBeNull();
    expect(document.querySelector(".conn-row.selected")).toBeNull();
    // A later click is a real one again.
    await new Promise((r) => setTimeout(r, 10));
    await userEvent.click(row("c1"));
    expect(useAppStore.getState().selectedConnectionId).toBe("c1");
  });
});

async function waitFor(cond: () => boolean, ms = 3000) {
  const end = performance.now() + ms;
  while (!cond()) {
    if (performance.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe("editor saving in the browser", () => {
  it("autosaves once after the typing stops", async () => {
    useAppStore.setState({ selectedConnectionId: "c1" });
    render(<Library />);
    const saves = shell.callsOf("save_vault").length;
    const name = screen.getByLabelText("Nom");
    await userEvent.click(name);
    await userEvent.keyboard("{End}-web");
    const typedAt = performance.now();
    await waitFor(() => shell.callsOf("save_vault").length > saves);
    expect(performance.now() - typedAt).toBeGreaterThanOrEqual(450);
    await new Promise((r) => setTimeout(r, 700));
    expect(shell.callsOf("save_vault")).toHaveLength(saves + 1);
    const saved = shell.callsOf("save_vault")[saves].payload as VaultPayload;
    expect(saved.connections.find((c) => c.id === "c1")!.name).toBe("alpha-web");
  });

  it("keeps the edit when the vault is locked right after typing", async () => {
    useAppStore.setState({ selectedConnectionId: "c2" });
    render(<Library />);
    await userEvent.click(screen.getByLabelText("Identifiant"));
    await userEvent.keyboard("root");
    await userEvent.click(screen.getByRole("button", { name: "Verrouiller" }));
    await waitFor(() => shell.callsOf("lock_vault").length > 0);
    const cmds = shell.calls.map((c) => c.cmd).filter((c) => c === "save_vault" || c === "lock_vault");
    expect(cmds.at(-1)).toBe("lock_vault");
    const lastSave = shell.callsOf("save_vault").at(-1)!.payload as VaultPayload;
    expect(lastSave.connections.find((c) => c.id === "c2")!.username).toBe("root");
    expect(useAppStore.getState().locked).toBe(true);
  });
});

describe("long lists", () => {
  it("lays out rows page by page as the list scrolls", async () => {
    const many = Array.from({ length: 250 }, (_, i) => newConnection({ id: `m${i}`, name: `srv-${String(i).padStart(3, "0")}`, host: "h" }));
    useAppStore.setState({ vault: { ...vault(), connections: many } });
    render(<Library />);
    expect(screen.getByText("250 connexions")).toBeTruthy();
    const body = document.querySelector(".conn-list-body") as HTMLElement;
    const count = () => body.querySelectorAll("[data-conn-id]").length;
    expect(count()).toBe(100);
    for (let i = 0; i < 5 && count() < 250; i++) {
      body.scrollTop = body.scrollHeight;
      body.dispatchEvent(new Event("scroll"));
      await frame();
    }
    expect(count()).toBe(250);
    // A new search starts again from the first page.
    useAppStore.getState().setSearch("srv");
    await frame();
    expect(count()).toBe(100);
  });
});

describe("list filtering speed", () => {
  it("filters and sorts 5,000 connections per keystroke well within a frame", () => {
    const folders = Array.from({ length: 50 }, (_, i) => ({ id: `f${i}`, name: `Dossier ${i}`, parentId: i < 10 ? null : `f${i % 10}` }));
    const words = ["prod", "web", "db", "pve", "lab", "dmz", "backup", "edge"];
    const connections: Connection[] = Array.from({ length: 5000 }, (_, i) =>
      newConnection({
        id: `k${i}`,
        name: `srv-${words[i % 8]}-${i}`,
        host: `10.${(i >> 8) & 255}.${i & 255}.${i % 7}`,
        folderId: i % 3 === 0 ? null : `f${i % 50}`,
        tags: [words[i % 8], words[(i * 7) % 8]],
        usageCount: i % 13,
        lastUsedAt: i % 5 === 0 ? undefined : `2026-0${1 + (i % 9)}-1${i % 10}T10:00:00Z`,
      }),
    );
    const query = "srv-web-12";
    const times: number[] = [];
    for (let round = 0; round < 5; round++) {
      for (let k = 0; k <= query.length; k++) {
        const t0 = performance.now();
        filterConnections(connections, folders, { folderId: null, tags: [], search: query.slice(0, k), sort: "usage" });
        times.push(performance.now() - t0);
      }
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`filtering and sorting 5000 connections: median ${median.toFixed(2)} ms per keystroke (max ${times.at(-1)!.toFixed(2)} ms)`);
    expect(median).toBeLessThan(16);
  });

  it("re-renders the list of 5,000 connections per keystroke without freezing", async () => {
    const many = Array.from({ length: 5000 }, (_, i) =>
      newConnection({ id: `k${i}`, name: `srv-${i}`, host: `10.0.${i >> 8}.${i & 255}`, tags: ["a"] }),
    );
    useAppStore.setState({ vault: { ...vault(), connections: many } });
    render(<Library />);
    const query = "srv-1";
    const times: number[] = [];
    for (let round = 0; round < 3; round++) {
      for (let k = 0; k <= query.length; k++) {
        const t0 = performance.now();
        flushSync(() => useAppStore.getState().setSearch(query.slice(0, k)));
        document.body.getBoundingClientRect();
        times.push(performance.now() - t0);
        await frame();
      }
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`rendering the list of 5000 connections: median ${median.toFixed(1)} ms per keystroke`);
    expect(median).toBeLessThan(100);
  });
});
