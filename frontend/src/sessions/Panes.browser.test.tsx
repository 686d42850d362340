import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { MainLayout } from "../app/MainLayout";
import { SWITCHER_STORAGE_KEY } from "./switcherPlacement";

// A core whose shell echoes what is written and shows a prompt, like a PTY.
const PROMPT = "user@host:~$ ";
let shell: FakeShell;
let channels: Map<string, (m: unknown) => void>;
let refuse: string | null;

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  localStorage.clear();
  resetAppStore();
  channels = new Map();
  refuse = null;
  let n = 0;
  shell = installFakeShell({
    ssh_open: (args) => {
      if (refuse) throw refuse;
      const ch = shell.channel(args.onEvent);
      const id = `core-${++n}`;
      channels.set(id, (m) => ch.send(m));
      setTimeout(() => {
        ch.send({ type: "status", phase: "Session établie" });
        ch.send({ type: "output", data: b64(PROMPT) });
      }, 0);
      return { sessionId: id };
    },
    ssh_write: (args) => {
      const data = String(args.data);
      const echo = data === "\r" ? "\r\n" + PROMPT : data;
      channels.get(String(args.sessionId))?.({ type: "output", data: b64(echo) });
      return null;
    },
    ssh_resize: null,
    ssh_close: null,
    clipboard_read_text: "",
    clipboard_write_text: null,
  });
  const connections = [
    newConnection({ id: "c1", name: "alpha", host: "10.0.0.1", port: 22, protocol: "ssh" }),
    newConnection({ id: "c2", name: "bravo", host: "10.0.0.2", port: 22, protocol: "ssh" }),
  ];
  useAppStore.setState({ locked: false, vault: { ...emptyVault(), connections } });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

const state = () => useAppStore.getState();
const sessionOf = (cid: string) => state().sessions.find((s) => s.connectionId === cid)!;
const view = (cid: string) => document.querySelector<HTMLElement>(`.session-view[data-session-id="${sessionOf(cid).id}"]`)!;
const text = (cid: string) => view(cid).querySelector(".xterm-rows")?.textContent ?? "";
const fontSize = () => state().vault?.settings?.terminalFontSize;

async function openAndRender(...ids: string[]) {
  for (const id of ids) await state().openConnectionSession(id);
  render(
    <div style={{ width: 1280, height: 800 }}>
      <MainLayout />
    </div>,
  );
}

describe("SSH tab", () => {
  it("records a command typed at the prompt into the connection's history", async () => {
    await openAndRender("c1");
    await vi.waitFor(() => expect(text("c1")).toContain(PROMPT.trim()));
    view("c1").querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!.focus();
    await userEvent.keyboard("ls -la");
    await vi.waitFor(() => expect(text("c1")).toContain("ls -la"));
    await userEvent.keyboard("{Enter}");
    await userEvent.keyboard(" secret{Enter}");
    await vi.waitFor(() => expect(text("c1")).toContain(" secret"));
    const history = state().vault?.history?.find((h) => h.connectionId === "c1");
    expect(history?.entries.map((e) => e.command)).toEqual(["ls -la"]);
  });

  it("loses nothing of a flood larger than what the emulator holds unparsed", async () => {
    await openAndRender("c1");
    await vi.waitFor(() => expect(text("c1")).toContain(PROMPT.trim()));
    const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef\r\n";
    const chunk = btoa(line.repeat(Math.floor((256 * 1024) / line.length)));
    const send = channels.get("core-1")!;
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    const original = console.error;
    console.error = onError;
    try {
      // About 56 MiB at once, more than the 50 MB the emulator keeps before dropping.
      for (let i = 0; i < 224; i += 1) send({ type: "output", data: chunk });
      send({ type: "output", data: b64("FIN-DU-FLUX\r\n") });
      await vi.waitFor(() => expect(text("c1")).toContain("FIN-DU-FLUX"), { timeout: 30_000, interval: 100 });
    } finally {
      console.error = original;
    }
    expect(errors).toEqual([]);
  }, 40_000);

  it("a wrong password shows the banner and a toast, retries only on request", async () => {
    refuse = "Authentification refusée";
    await openAndRender("c1");
    const banner = await vi.waitFor(() => {
      const el = view("c1").querySelector(".session-reconnect");
      expect(el).not.toBeNull();
      return el!;
    });
    expect(banner.getAttribute("role")).toBe("status");
    expect(banner.textContent).toContain("Session interrompue — Authentification refusée");
    expect(banner.querySelector(".session-reconnect-dot")!.classList.contains("waiting")).toBe(false);
    expect(state().toasts.map((t) => t.message)).toEqual(["Authentification refusée"]);
    expect(sessionOf("c1").status).toBe("error");
    expect(text("c1")).toContain("Authentification refusée");
    await new Promise((r) => setTimeout(r, 1100));
    expect(shell.callsOf("ssh_open")).toHaveLength(1);

    refuse = null;
    (banner.querySelector("button") as HTMLButtonElement).click();
    await vi.waitFor(() => expect(sessionOf("c1").status).toBe("connected"));
    expect(shell.callsOf("ssh_open")).toHaveLength(2);
    expect(view("c1").querySelector(".session-reconnect")).toBeNull();
    expect(state().toasts).toHaveLength(1);
  });

  it("zooms with Ctrl+wheel, the context menu and the toolbar, between 9 and 24", async () => {
    await openAndRender("c1");
    await vi.waitFor(() => expect(text("c1")).toContain(PROMPT.trim()));
    const xterm = view("c1").querySelector(".xterm")!;
    xterm.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true }));
    expect(fontSize()).toBe(14);

    view("c1").querySelector(".terminal-pane")!.dispatchEvent(
      new MouseEvent("contextmenu", { clientX: 300, clientY: 300, bubbles: true, cancelable: true }),
    );
    const menu = await vi.waitFor(() => {
      const el = document.querySelector(".context-menu");
      expect(el).not.toBeNull();
      return el!;
    });
    const labels = [...menu.querySelectorAll("[role=menuitem]")].map((i) => i.textContent);
    expect(labels.join("|")).not.toContain("Copier");
    expect(labels.map((l) => l?.replace(/(Ctrl|⌘)\+.*$/, ""))).toEqual([
      "Coller", "Tout sélectionner", "Rechercher…", "Agrandir le texte", "Réduire le texte", "Effacer l'écran",
    ]);
    ([...menu.querySelectorAll<HTMLElement>("[role=menuitem]")].find((i) => i.textContent?.startsWith("Réduire"))!).click();
    expect(fontSize()).toBe(13);

    const plus = view("c1").querySelector<HTMLButtonElement>('button[title^="Agrandir le texte du terminal"]')!;
    for (let i = 0; i < 15; i += 1) plus.click();
    expect(fontSize()).toBe(24);
    await vi.waitFor(() => expect(plus.disabled).toBe(true));
    const reset = view("c1").querySelector<HTMLButtonElement>(".zoom-size")!;
    expect(reset.title).toBe("Taille du texte : 24 px — cliquer pour revenir à 13 px (Ctrl+0)");
    reset.click();
    expect(fontSize()).toBe(13);
  });
});

describe("full-screen session bar", () => {
  it("appears only with a session shown, docks by menu and by dragging its grip", async () => {
    shell.handle("plugin:window|is_fullscreen", true);
    await openAndRender("c1", "c2");
    const bar = await vi.waitFor(() => {
      const el = document.querySelector<HTMLElement>(".immersive-bar");
      expect(el).not.toBeNull();
      return el!;
    });
    expect(document.querySelector(".main-layout")!.classList.contains("immersive")).toBe(true);
    expect(bar.classList.contains("shown")).toBe(true);
    expect(bar.classList.contains("vertical")).toBe(true);
    expect([...bar.querySelectorAll(".immersive-tab")].map((t) => t.getAttribute("title"))).toEqual(["alpha", "bravo"]);

    bar.dispatchEvent(new MouseEvent("contextmenu", { clientX: 20, clientY: 400, bubbles: true, cancelable: true }));
    const items = await vi.waitFor(() => {
      const list = [...document.querySelectorAll<HTMLElement>(".context-menu [role=menuitem]")];
      expect(list).toHaveLength(4);
      return list;
    });
    expect(items.map((i) => i.textContent)).toEqual(["À gauche (actuel)", "À droite", "En haut", "En bas"]);
    items[2].click();
    await vi.waitFor(() => expect(bar.classList.contains("vertical")).toBe(false));
    expect(JSON.parse(localStorage.getItem(SWITCHER_STORAGE_KEY)!)).toEqual({ edge: "top", pos: 0.5 });

    const grip = bar.querySelector(".immersive-grip")!;
    const g = grip.getBoundingClientRect();
    const pointer = (type: string, x: number, y: number) =>
      grip.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true, cancelable: true }));
    pointer("pointerdown", g.left + 2, g.top + 2);
    pointer("pointermove", 900, 500);
    await vi.waitFor(() => expect(bar.classList.contains("dragging")).toBe(true));
    pointer("pointerup", window.innerWidth - 5, 200);
    await vi.waitFor(() => expect(bar.classList.contains("vertical")).toBe(true));
    const saved = JSON.parse(localStorage.getItem(SWITCHER_STORAGE_KEY)!);
    expect(saved.edge).toBe("right");
    expect(saved.pos).toBeCloseTo(200 / window.innerHeight, 5);

    // The library in full screen keeps the normal layout.
    (bar.querySelector(".immersive-library") as HTMLElement).click();
    await vi.waitFor(() => expect(document.querySelector(".immersive-bar")).toBeNull());
    expect(document.querySelector(".main-layout")!.classList.contains("immersive")).toBe(false);
    expect(document.querySelector(".tabstrip")).not.toBeNull();
  });
});
