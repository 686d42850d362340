import { afterEach, describe, expect, it } from "vitest";
import "../theme/fonts.css";
import "@xterm/xterm/css/xterm.css";
import "./terminal.css";
import { createTerminalKit, type TerminalKit } from "./terminalKit";
import { TERMINAL_THEMES } from "../core/terminalThemes";

let kit: TerminalKit | null = null;
let host: HTMLDivElement | null = null;

afterEach(() => {
  kit?.dispose();
  host?.remove();
  kit = null;
  host = null;
});

function open(): TerminalKit {
  host = document.createElement("div");
  host.className = "terminal-host";
  host.style.cssText = "width: 600px; height: 200px";
  document.body.appendChild(host);
  kit = createTerminalKit(TERMINAL_THEMES[0], 13, {
    onSearch: () => {},
    onZoom: () => {},
    readClipboard: () => Promise.resolve(""),
    writeClipboard: () => Promise.resolve(),
    openExternal: () => Promise.resolve(),
  });
  kit.term.open(host);
  return kit;
}

describe("terminal text", () => {
  it("draws no ligatures: -- and -> stay two cells each", async () => {
    const k = open();
    await new Promise<void>((r) => k.term.write("a -> b -- c != d\r\n", r));
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    const row = host!.querySelector(".xterm-rows > div")!;
    expect(row.textContent).toContain("a -> b -- c != d");
    const style = getComputedStyle(row);
    expect(style.fontVariantLigatures).toBe("none");
    expect(style.fontFeatureSettings).toContain('"liga" 0');
    expect(style.fontFeatureSettings).toContain('"calt" 0');
  });
});

describe("cursor blink", () => {
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

  it("flips a class on a timer while focused instead of animating every frame, and stops on blur", async () => {
    const k = open();
    await new Promise<void>((r) => k.term.write("$ ", r));
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    k.term.focus();
    const xterm = host!.querySelector(".xterm")!;
    const cursor = () => host!.querySelector(".xterm-rows .xterm-cursor")!;
    await sleep(50);
    expect(getComputedStyle(cursor()).animationName).toBe("none");
    const lit = getComputedStyle(cursor()).backgroundColor;

    const seen = new Set<boolean>();
    for (let i = 0; i < 14; i++) {
      seen.add(xterm.classList.contains("hz-cursor-off"));
      if (xterm.classList.contains("hz-cursor-off")) expect(getComputedStyle(cursor()).backgroundColor).not.toBe(lit);
      await sleep(100);
    }
    expect([...seen].sort()).toEqual([false, true]);

    // Typed output moves the cursor: it shows at once.
    while (!xterm.classList.contains("hz-cursor-off")) await sleep(20);
    await new Promise<void>((r) => k.term.write("x", r));
    expect(xterm.classList.contains("hz-cursor-off")).toBe(false);

    k.term.blur();
    for (let i = 0; i < 8; i++) {
      expect(xterm.classList.contains("hz-cursor-off")).toBe(false);
      await sleep(100);
    }
  });
});
