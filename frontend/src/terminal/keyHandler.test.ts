import { describe, expect, it, vi } from "vitest";
import { terminalKeyHandler, wheelZoomStep, zoomedFontSize, type TerminalKeyActions } from "./keyHandler";
import { clampTerminalFontSize } from "../core/terminalThemes";
import { isMacPlatform } from "./platform";

function key(type: "keydown" | "keyup", key: string, mods: Partial<KeyboardEvent> = {}, code = "") {
  return { type, key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, preventDefault: vi.fn(), ...mods };
}

function actions(isMac: boolean, over: Partial<TerminalKeyActions> = {}) {
  const a = {
    isMac,
    input: vi.fn(),
    hasSelection: () => false,
    getSelection: () => "",
    clearSelection: vi.fn(),
    alternateScreen: () => false,
    pasteFromClipboard: vi.fn(),
    copySelection: vi.fn(),
    openSearch: vi.fn(),
    zoom: vi.fn(),
    ...over,
  };
  return a;
}

describe("terminalKeyHandler line-edit keys", () => {
  it.each([
    [true, "Backspace", { metaKey: true }, "\x15"],
    [true, "Delete", { metaKey: true }, "\x0b"],
    [true, "Backspace", { altKey: true }, "\x17"],
    [true, "Backspace", { ctrlKey: true }, "\x17"],
    [true, "Delete", { altKey: true }, "\x1bd"],
    [false, "Backspace", { ctrlKey: true }, "\x17"],
    [false, "Backspace", { ctrlKey: true, shiftKey: true }, "\x15"],
    [false, "Delete", { ctrlKey: true }, "\x1bd"],
  ])("mac=%s %s %j sends %j", (mac, k, mods, bytes) => {
    const a = actions(mac);
    expect(terminalKeyHandler(key("keydown", k, mods), a)).toBe(false);
    expect(a.input).toHaveBeenCalledWith(bytes);
    expect(terminalKeyHandler(key("keyup", k, mods), a)).toBe(false);
    expect(a.input).toHaveBeenCalledTimes(1);
  });

  it.each([
    [false, "Backspace", { ctrlKey: true, altKey: true }],
    [false, "Delete", { ctrlKey: true, shiftKey: true }],
    [false, "Backspace", {}],
    [true, "Backspace", { metaKey: true, altKey: true }],
  ])("mac=%s %s %j goes to the emulator", (mac, k, mods) => {
    const a = actions(mac);
    expect(terminalKeyHandler(key("keydown", k, mods), a)).toBe(true);
    expect(a.input).not.toHaveBeenCalled();
  });
});

describe("terminalKeyHandler shortcuts", () => {
  it("leaves Ctrl+Shift+L and Ctrl+T to the window, Ctrl+L to the shell", () => {
    const a = actions(false);
    expect(terminalKeyHandler(key("keydown", "L", { ctrlKey: true, shiftKey: true }), a)).toBe(false);
    expect(terminalKeyHandler(key("keydown", "t", { ctrlKey: true }), a)).toBe(false);
    expect(terminalKeyHandler(key("keydown", "l", { ctrlKey: true }), a)).toBe(true);
    expect(terminalKeyHandler(key("keydown", "T", { ctrlKey: true, shiftKey: true }), a)).toBe(true);
  });

  it("pastes with Ctrl+V and prevents the browser's paste", () => {
    const a = actions(false);
    const ev = key("keydown", "v", { ctrlKey: true });
    expect(terminalKeyHandler(ev, a)).toBe(false);
    expect(ev.preventDefault).toHaveBeenCalled();
    expect(a.pasteFromClipboard).toHaveBeenCalledTimes(1);
    expect(terminalKeyHandler(key("keyup", "v", { ctrlKey: true }), a)).toBe(false);
    expect(a.pasteFromClipboard).toHaveBeenCalledTimes(1);
  });

  it("copies with a selection, interrupts without one", () => {
    const sel = actions(false, { hasSelection: () => true, getSelection: () => "abc" });
    expect(terminalKeyHandler(key("keydown", "c", { ctrlKey: true }), sel)).toBe(false);
    expect(sel.copySelection).toHaveBeenCalledWith("abc");
    expect(sel.clearSelection).toHaveBeenCalled();

    const none = actions(false);
    expect(terminalKeyHandler(key("keydown", "c", { ctrlKey: true }), none)).toBe(true);
    expect(terminalKeyHandler(key("keydown", "C", { ctrlKey: true, shiftKey: true }), none)).toBe(false);
    expect(none.copySelection).not.toHaveBeenCalled();
    expect(none.clearSelection).toHaveBeenCalled();
  });

  it("lets Ctrl+F reach a full-screen program; Ctrl+Shift+F still searches", () => {
    const alt = actions(false, { alternateScreen: () => true });
    expect(terminalKeyHandler(key("keydown", "f", { ctrlKey: true }), alt)).toBe(true);
    expect(alt.openSearch).not.toHaveBeenCalled();
    expect(terminalKeyHandler(key("keydown", "F", { ctrlKey: true, shiftKey: true }), alt)).toBe(false);
    expect(alt.openSearch).toHaveBeenCalledTimes(1);
    const normal = actions(false);
    expect(terminalKeyHandler(key("keydown", "f", { ctrlKey: true }), normal)).toBe(false);
    expect(normal.openSearch).toHaveBeenCalledTimes(1);
    const mac = actions(true, { alternateScreen: () => true });
    expect(terminalKeyHandler(key("keydown", "f", { metaKey: true }), mac)).toBe(false);
    expect(mac.openSearch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["+", "Equal", 1], ["=", "Equal", 1], ["+", "NumpadAdd", 1],
    ["-", "Minus", -1], ["-", "NumpadSubtract", -1], ["0", "Digit0", 0], ["0", "Numpad0", 0],
  ])("Ctrl+%s (%s) zooms by %s and swallows the key-up", (k, code, step) => {
    const a = actions(false);
    expect(terminalKeyHandler(key("keydown", k, { ctrlKey: true }, code), a)).toBe(false);
    expect(terminalKeyHandler(key("keyup", k, { ctrlKey: true }, code), a)).toBe(false);
    expect(a.zoom).toHaveBeenCalledTimes(1);
    expect(a.zoom).toHaveBeenCalledWith(step);
  });

  it("passes keys with Alt or without the modifier", () => {
    const a = actions(false);
    expect(terminalKeyHandler(key("keydown", "v", { ctrlKey: true, altKey: true }), a)).toBe(true);
    expect(terminalKeyHandler(key("keydown", "f", {}), a)).toBe(true);
    expect(terminalKeyHandler(key("keydown", "v", { metaKey: true }), a)).toBe(true);
  });
});

describe("zoom", () => {
  it("wheel up with the modifier grows the text, stops at 24, Ctrl+0 resets", () => {
    expect(wheelZoomStep({ deltaY: -100, ctrlKey: true, metaKey: false }, false)).toBe(1);
    expect(wheelZoomStep({ deltaY: 100, ctrlKey: true, metaKey: false }, false)).toBe(-1);
    expect(wheelZoomStep({ deltaY: -100, ctrlKey: false, metaKey: false }, false)).toBeNull();
    expect(wheelZoomStep({ deltaY: 0, ctrlKey: true, metaKey: false }, false)).toBeNull();
    expect(wheelZoomStep({ deltaY: -100, ctrlKey: true, metaKey: false }, true)).toBeNull();
    expect(zoomedFontSize(13, 1, clampTerminalFontSize)).toBe(14);
    expect(zoomedFontSize(24, 1, clampTerminalFontSize)).toBe(24);
    expect(zoomedFontSize(9, -1, clampTerminalFontSize)).toBe(9);
    expect(zoomedFontSize(20, 0, clampTerminalFontSize)).toBe(13);
  });

  it("detects macOS by platform, then user agent", () => {
    expect(isMacPlatform({ platform: "MacIntel" })).toBe(true);
    expect(isMacPlatform({ platform: "", userAgent: "Mozilla (iPad)" })).toBe(true);
    expect(isMacPlatform({ platform: "Linux x86_64", userAgent: "Mac" })).toBe(false);
  });
});

describe("links", () => {
  it("open outside only with the command modifier, failures ignored", async () => {
    const { activateLink } = await import("./terminalKit");
    const open = vi.fn(() => Promise.reject("Lien non pris en charge"));
    expect(activateLink({ ctrlKey: false, metaKey: false }, "https://a.example", false, open)).toBe(false);
    expect(activateLink({ ctrlKey: false, metaKey: true }, "https://a.example", false, open)).toBe(false);
    expect(activateLink({ ctrlKey: true, metaKey: false }, "https://a.example", false, open)).toBe(true);
    expect(activateLink({ ctrlKey: false, metaKey: true }, "https://b.example", true, open)).toBe(true);
    expect(open.mock.calls).toEqual([["https://a.example"], ["https://b.example"]]);
  });
});
