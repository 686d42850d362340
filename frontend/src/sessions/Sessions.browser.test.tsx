import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StrictMode } from "react";
import { render } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Connection } from "../api/types";
import { SessionTabStrip } from "./SessionTabStrip";
import { SessionStack } from "./SessionRow";
import { MainLayout } from "../app/MainLayout";

// A core with SSH sessions that echo nothing by themselves: the test drives their channels.
type CoreSession = { id: string; connectionId: string; send(m: unknown): void; closed: boolean };

let shell: FakeShell;
let core: CoreSession[];

function conn(id: string, name: string, protocol: "ssh" | "serial" | "rdp"): Connection {
  return newConnection({ id, name, host: protocol === "serial" ? "COM3" : "10.0.0.1", port: protocol === "serial" ? 9600 : 22, protocol });
}

const connections = [conn("c1", "alpha", "ssh"), conn("c2", "bravo", "ssh"), conn("c3", "switch", "serial"), conn("c4", "bureau", "rdp")];

beforeEach(() => {
  // Real browser events and timers drive these views, not act().
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  core = [];
  shell = installFakeShell({
    ssh_open: (args) => {
      const ch = shell.channel(args.onEvent);
      const opts = args.opts as { connectionId: string };
      const s: CoreSession = { id: `core-${core.length + 1}`, connectionId: opts.connectionId, send: (m) => ch.send(m), closed: false };
      core.push(s);
      s.send({ type: "status", phase: "Résolution de l'hôte…" });
      setTimeout(() => s.send({ type: "status", phase: "Session établie" }), 0);
      return { sessionId: s.id };
    },
    ssh_write: null,
    ssh_resize: null,
    ssh_close: (args) => {
      const s = core.find((x) => x.id === args.sessionId);
      if (s) {
        s.closed = true;
        s.send({ type: "exit", reason: "fermée localement", retryable: false });
      }
      return null;
    },
    clipboard_read_text: "",
    clipboard_write_text: null,
  });
  useAppStore.setState({ locked: false, vault: { ...emptyVault(), connections } });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

function App() {
  return (
    <div style={{ width: 1200, height: 700, display: "flex", flexDirection: "column" }}>
      <SessionTabStrip />
      <SessionStack />
    </div>
  );
}

async function open(...ids: string[]) {
  for (const id of ids) await useAppStore.getState().openConnectionSession(id);
}

const state = () => useAppStore.getState();
const sessionOf = (connectionId: string) => state().sessions.find((s) => s.connectionId === connectionId)!;
const tab = (title: string) =>
  [...document.querySelectorAll<HTMLElement>(".tabstrip .tab")].find((t) => t.querySelector(".tab-title")?.textContent === title)!;
const view = (connectionId: string) => document.querySelector<HTMLElement>(`.session-view[data-session-id="${sessionOf(connectionId).id}"]`)!;
const screenText = (connectionId: string) => view(connectionId).querySelector(".xterm-rows")?.textContent ?? "";
const coreOf = (connectionId: string) => core.filter((s) => s.connectionId === connectionId && !s.closed).at(-1)!;
const writes = () => shell.callsOf("ssh_write") as Array<{ sessionId: string; data: string }>;

function wheel(el: Element, deltaX: number, deltaY = 0, ctrlKey = false) {
  el.dispatchEvent(new WheelEvent("wheel", { deltaX, deltaY, ctrlKey, bubbles: true, cancelable: true }));
}
function mouse(target: EventTarget, type: string, x: number, y: number, button = 0) {
  target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true, cancelable: true }));
}
function centre(el: Element) {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

describe("session tabs", () => {
  it("switch by wheel gestures, one session per swipe, never with Ctrl", async () => {
    await open("c1", "c2", "c3");
    render(<App />);
    const strip = document.querySelector(".tabstrip")!;
    state().setActiveSession(null);
    wheel(strip, 130);
    expect(state().activeSessionId).toBe(sessionOf("c1").id);
    // The same swipe goes on: still one step.
    for (let i = 0; i < 10; i += 1) wheel(strip, 60);
    expect(state().activeSessionId).toBe(sessionOf("c1").id);
    await new Promise((r) => setTimeout(r, 240));
    wheel(strip, -130);
    expect(state().activeSessionId).toBe(sessionOf("c3").id);
    await new Promise((r) => setTimeout(r, 240));
    wheel(strip, 300, 0, true);
    wheel(strip, 0, 300);
    expect(state().activeSessionId).toBe(sessionOf("c3").id);
  });

  it("switch by keys: Enter on a tab, and the library tab", async () => {
    await open("c1", "c2");
    render(<App />);
    // "Session établie" focuses its terminal; the keys go to the tabs after that.
    await vi.waitFor(() => expect(sessionOf("c2").status).toBe("connected"));
    tab("alpha").focus();
    await userEvent.keyboard("{Enter}");
    expect(state().activeSessionId).toBe(sessionOf("c1").id);
    tab("bravo").focus();
    await userEvent.keyboard("{Enter}");
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    expect(view("c1").hidden).toBe(true);
    expect(view("c2").hidden).toBe(false);
    (document.querySelector(".tab-library") as HTMLElement).click();
    expect(state().activeSessionId).toBeNull();
  });

  it("a 7 px move is a click, 8 px starts a drag that splits on the drop zone", async () => {
    await open("c1", "c2");
    state().setActiveSession(sessionOf("c1").id);
    render(<App />);
    const b = tab("bravo");
    const p = centre(b);
    mouse(b, "mousedown", p.x, p.y);
    mouse(window, "mousemove", p.x + 7, p.y);
    mouse(window, "mouseup", p.x + 7, p.y);
    mouse(b, "click", p.x + 7, p.y);
    expect(state().tabDrag).toBeNull();
    expect(state().activeSessionId).toBe(sessionOf("c2").id);

    state().setActiveSession(sessionOf("c1").id);
    mouse(b, "mousedown", p.x, p.y);
    mouse(window, "mousemove", p.x + 8, p.y);
    expect(state().tabDrag).toBe(sessionOf("c2").id);
    await vi.waitFor(() => expect(document.querySelector("[data-split-drop]")).not.toBeNull());
    const zone = document.querySelector("[data-split-drop]")!;
    expect(zone.textContent).toBe("Déposer ici pour afficher « bravo » à côté de « alpha »");
    const z = centre(zone);
    mouse(window, "mousemove", z.x, z.y);
    expect(zone.classList.contains("over")).toBe(true);
    expect(document.querySelector(".tab-drag-ghost")?.textContent).toBe("bravo");
    mouse(window, "mouseup", z.x, z.y);
    mouse(b, "click", z.x, z.y);
    expect(state().split).toEqual({ left: sessionOf("c1").id, right: sessionOf("c2").id });
    expect(state().activeSessionId).toBe(sessionOf("c1").id);
    expect(state().tabDrag).toBeNull();
    await vi.waitFor(() => expect(document.querySelector("[data-split-drop]")).toBeNull());
    // A drag released away from its tab leaves the next click alone.
    mouse(b, "mousedown", p.x, p.y);
    mouse(window, "mousemove", p.x, p.y + 100);
    mouse(window, "mouseup", p.x, p.y + 100);
    await new Promise((r) => setTimeout(r, 10));
    mouse(b, "click", p.x, p.y);
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    state().setActiveSession(sessionOf("c1").id);
    expect(view("c1").className).toContain("split-left");
    expect(view("c2").className).toContain("split-right");
    expect(view("c2").hidden).toBe(false);
  });

  it("the tab menu offers side by side with each other terminal, RDP tabs only closing", async () => {
    await open("c1", "c2", "c3", "c4");
    render(<App />);
    const items = async (title: string) => {
      const p = centre(tab(title));
      mouse(tab(title), "contextmenu", p.x, p.y);
      return vi.waitFor(() => {
        const list = [...document.querySelectorAll<HTMLElement>(".context-menu [role=menuitem]")];
        expect(list.length).toBeGreaterThan(0);
        return list;
      });
    };
    const alpha = await items("alpha");
    expect(alpha.map((i) => i.textContent)).toEqual([
      "Afficher à côté de « bravo »",
      "Afficher à côté de « switch »",
      "Fermer la session",
    ]);
    alpha[0].click();
    expect(state().split).toEqual({ left: sessionOf("c2").id, right: sessionOf("c1").id });
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    await vi.waitFor(() => expect(document.querySelector(".context-menu")).toBeNull());
    const again = await items("alpha");
    expect(again.map((i) => i.textContent)).toContain("Quitter le côte à côte");
    again.find((i) => i.textContent === "Quitter le côte à côte")!.click();
    expect(state().split).toBeNull();
    await vi.waitFor(() => expect(document.querySelector(".context-menu")).toBeNull());
    const rdp = await items("bureau");
    expect(rdp.map((i) => i.textContent)).toEqual(["Fermer la session"]);
    rdp[0].click();
    expect(state().sessions.map((s) => s.title)).toEqual(["alpha", "bravo", "switch"]);
  });

  it("an RDP tab does not drag", async () => {
    await open("c1", "c4");
    state().setActiveSession(sessionOf("c1").id);
    render(<App />);
    const r = tab("bureau");
    const p = centre(r);
    mouse(r, "mousedown", p.x, p.y);
    mouse(window, "mousemove", p.x + 40, p.y);
    expect(state().tabDrag).toBeNull();
    mouse(window, "mouseup", p.x + 40, p.y);
  });

  it("middle click closes a tab and its core session", async () => {
    await open("c1", "c2");
    render(<App />);
    await vi.waitFor(() => expect(core).toHaveLength(2));
    const a = tab("alpha");
    const p = centre(a);
    mouse(a, "mousedown", p.x, p.y, 1);
    a.dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true, cancelable: true }));
    expect(state().sessions.map((s) => s.title)).toEqual(["bravo"]);
    await vi.waitFor(() => expect(shell.callsOf("ssh_close")).toEqual([{ sessionId: "core-1" }]));
  });
});

describe("terminals", () => {
  it("linked typing reaches both panes of the split", async () => {
    await open("c1", "c2", "c3");
    render(<App />);
    await vi.waitFor(() => expect(core.filter((c) => !c.closed)).toHaveLength(2));
    await vi.waitFor(() => expect(sessionOf("c1").status).toBe("connected"));
    state().showSideBySide(sessionOf("c1").id, sessionOf("c2").id);
    state().toggleInputLink();
    expect(state().inputLinked).toBe(true);
    await vi.waitFor(() => expect(document.querySelectorAll(".linked-banner")).toHaveLength(2));

    const left = view("c1").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!;
    left.focus();
    await userEvent.keyboard("ls");
    const a = coreOf("c1").id;
    const b = coreOf("c2").id;
    await vi.waitFor(() => {
      const w = writes();
      expect(w.filter((x) => x.sessionId === a).map((x) => x.data).join("")).toBe("ls");
      expect(w.filter((x) => x.sessionId === b).map((x) => x.data).join("")).toBe("ls");
    });

    // An SSH terminal linked with the serial console: the console echoes what is typed.
    state().showSideBySide(sessionOf("c3").id, sessionOf("c1").id);
    expect(state().inputLinked).toBe(false);
    state().toggleInputLink();
    const serial = view("c3").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!;
    serial.focus();
    await userEvent.keyboard("pwd");
    await vi.waitFor(() => expect(screenText("c3")).toContain("switch> pwd"));
    await vi.waitFor(() =>
      expect(writes().filter((x) => x.sessionId === a).map((x) => x.data).join("")).toBe("lspwd"),
    );
    // Unlinked again: typing stays in its own terminal.
    state().toggleInputLink();
    serial.focus();
    await userEvent.keyboard("x");
    await vi.waitFor(() => expect(screenText("c3")).toContain("switch> pwdx"));
    expect(writes().filter((x) => x.sessionId === a).map((x) => x.data).join("")).toBe("lspwd");
  });

  it("search shows the match count", async () => {
    await open("c1");
    render(<App />);
    await vi.waitFor(() => expect(sessionOf("c1").status).toBe("connected"));
    coreOf("c1").send({ type: "output", data: btoa("foo bar foo\r\nbaz foo\r\n") });
    await vi.waitFor(() => expect(screenText("c1")).toContain("baz foo"));
    view("c1").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!.focus();
    await userEvent.keyboard("{Control>}f{/Control}");
    const input = await vi.waitFor(() => {
      const el = view("c1").querySelector<HTMLInputElement>(".terminal-search input");
      expect(el).not.toBeNull();
      return el!;
    });
    expect(document.activeElement).toBe(input);
    await userEvent.keyboard("foo");
    const count = () => view("c1").querySelector(".terminal-search-count")?.textContent;
    await vi.waitFor(() => expect(count()).toMatch(/^[123]\/3$/));
    await userEvent.keyboard("{Enter}");
    await vi.waitFor(() => expect(count()).toMatch(/^[123]\/3$/));
    await userEvent.keyboard("z");
    await vi.waitFor(() => expect(count()).toBe("Aucun résultat"));
    expect(view("c1").querySelector(".terminal-search-count")!.classList.contains("none")).toBe(true);
    await userEvent.keyboard("{Escape}");
    expect(view("c1").querySelector(".terminal-search")).toBeNull();
  });

  it("the serial console answers locally and keeps its tab connected", async () => {
    await open("c3");
    render(<App />);
    await vi.waitFor(() => expect(screenText("c3")).toContain("Ouverture du port COM3 (9600 bauds, 8N1)…"));
    expect(screenText("c3")).toContain("Console série active — Ctrl+] pour quitter");
    view("c3").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!.focus();
    await userEvent.keyboard("show version{Enter}");
    await vi.waitFor(() => expect(screenText("c3")).toContain("(simulation — commande ignorée)"));
    expect(view("c3").querySelector(".sim-badge")?.getAttribute("aria-label")).toBe("Console série simulée");
    expect(sessionOf("c3").status).toBe("connected");
    expect(shell.callsOf("ssh_open")).toHaveLength(0);
  });

  it("leaks no core session when React mounts effects twice", async () => {
    await open("c1", "c2");
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await vi.waitFor(() => expect(sessionOf("c2").status).toBe("connected"));
    await vi.waitFor(() => expect(core.filter((c) => !c.closed).map((c) => c.connectionId).sort()).toEqual(["c1", "c2"]));
    state().closeSession(sessionOf("c1").id);
    await vi.waitFor(() => expect(core.filter((c) => !c.closed).map((c) => c.connectionId)).toEqual(["c2"]));
  });
});

describe("in the main layout", () => {
  it("Ctrl+Alt+arrows switch sessions from inside a terminal; the library keeps sessions running", async () => {
    await open("c1", "c2");
    render(
      <div style={{ width: 1280, height: 800 }}>
        <MainLayout />
      </div>,
    );
    await vi.waitFor(() => expect(sessionOf("c2").status).toBe("connected"));
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    view("c2").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!.focus();
    await userEvent.keyboard("{Control>}{Alt>}{ArrowRight}{/Alt}{/Control}");
    expect(state().activeSessionId).toBe(sessionOf("c1").id);
    await userEvent.keyboard("{Control>}{Alt>}{ArrowLeft}{/Alt}{/Control}");
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    // Nothing of the arrows reached the shell.
    expect(writes()).toEqual([]);

    (document.querySelector(".tab-library") as HTMLElement).click();
    await vi.waitFor(() => expect(document.querySelector(".session-stack")?.hasAttribute("hidden")).toBe(true));
    (document.querySelector(".tab-library") as HTMLElement).focus();
    await userEvent.keyboard("{Control>}{Alt>}{ArrowLeft}{/Alt}{/Control}");
    expect(state().activeSessionId).toBe(sessionOf("c2").id);
    expect(shell.callsOf("ssh_open")).toHaveLength(2);
    expect(shell.callsOf("ssh_close")).toEqual([]);
  });
});
