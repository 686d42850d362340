import { describe, expect, it } from "vitest";
import { HeldKeys, MacKeyTranslator, SCANCODES, keyChord, runBoxCommand, translateKey, type KeyInput, type RdpInputEvent } from "./rdpKeys";

const key = (code: string, key: string, down = true, more: Partial<KeyInput> = {}): KeyInput => ({
  code,
  key,
  down,
  repeat: false,
  metaKey: false,
  altKey: false,
  ctrlKey: false,
  ...more,
});
const sc = (scancode: number, extended: boolean, pressed: boolean): RdpInputEvent => ({ type: "key", scancode, extended, pressed });
const uni = (char: string, pressed: boolean): RdpInputEvent => ({ type: "unicode", char, pressed });

describe("scan code table", () => {
  it.each([
    ["Escape", 1, false],
    ["Digit1", 2, false],
    ["Digit0", 11, false],
    ["KeyQ", 16, false],
    ["KeyP", 25, false],
    ["Enter", 28, false],
    ["KeyL", 38, false],
    ["KeyM", 50, false],
    ["CapsLock", 58, false],
    ["F10", 68, false],
    ["NumpadDecimal", 83, false],
    ["F12", 88, false],
    ["NumpadEnter", 28, true],
    ["ControlRight", 29, true],
    ["NumpadDivide", 53, true],
    ["PrintScreen", 55, true],
    ["AltRight", 56, true],
    ["PageUp", 73, true],
    ["ArrowRight", 77, true],
    ["Delete", 83, true],
    ["MetaRight", 92, true],
    ["ContextMenu", 93, true],
  ])("%s is %i, extended %s", (code, scancode, extended) => {
    expect(SCANCODES.get(code)).toEqual({ scancode, extended });
  });
});

describe("translateKey", () => {
  it.each([
    ["a key in the table gives its scan code", key("KeyA", "a"), [sc(30, false, true)]],
    ["its release too", key("ArrowUp", "ArrowUp", false), [sc(72, true, false)]],
    ["punctuation goes as its character", key("Minus", "-"), [uni("-", true)]],
    ["an accented letter from a key out of the table", key("BracketLeft", "é", false), [uni("é", false)]],
    ["a key with a name and no scan code is dropped", key("AudioVolumeUp", "AudioVolumeUp"), []],
    ["a dead key is dropped", key("Quote", "Dead"), []],
    ["an auto-repeat of a modifier is dropped", key("ShiftLeft", "Shift", true, { repeat: true }), []],
    ["an auto-repeat of a letter is sent", key("KeyA", "a", true, { repeat: true }), [sc(30, false, true)]],
  ])("%s", (_, ev, want) => {
    expect(translateKey(ev)).toEqual(want);
  });
});

describe("HeldKeys", () => {
  it("a lost focus releases the eight modifiers, the right Windows key among them", () => {
    const out = new HeldKeys().releaseAll();
    expect(out).toEqual([sc(29, false, false), sc(29, true, false), sc(42, false, false), sc(54, false, false),
      sc(56, false, false), sc(56, true, false), sc(91, true, false), sc(92, true, false)]);
  });

  it("keys and characters still down are released too, once; released ones are not", () => {
    const h = new HeldKeys();
    h.note([sc(30, false, true), sc(31, false, true), sc(31, false, false), uni("é", true), sc(42, false, true)]);
    const out = h.releaseAll();
    expect(out.slice(8)).toEqual([sc(30, false, false), uni("é", false)]);
    expect(out.filter((e) => e.type === "key" && e.scancode === 42)).toHaveLength(1);
    expect(h.releaseAll()).toHaveLength(8);
  });
});

describe("key sequences", () => {
  it("a chord presses in order and releases in reverse", () => {
    expect(keyChord(["ControlLeft", "AltLeft", "Delete"])).toEqual([
      sc(29, false, true), sc(56, false, true), sc(83, true, true), sc(83, true, false), sc(56, false, false), sc(29, false, false),
    ]);
  });

  it("the Run box gets each character pressed and released, then Enter", () => {
    expect(runBoxCommand("ab")).toEqual([uni("a", true), uni("a", false), uni("b", true), uni("b", false), sc(28, false, true), sc(28, false, false)]);
  });
});

describe("MacKeyTranslator", () => {
  const cmd = (code: string, k: string, down = true, more: Partial<KeyInput> = {}) => key(code, k, down, { metaKey: true, ...more });

  it("Command+C sends Ctrl+C and swallows the C's release", () => {
    const t = new MacKeyTranslator();
    expect(t.take(cmd("MetaLeft", "Meta"))).toEqual([]);
    expect(t.take(cmd("KeyC", "c"))).toEqual(keyChord(["ControlLeft", "KeyC"]));
    expect(t.take(cmd("KeyC", "c", false))).toEqual([]);
    expect(t.take(key("MetaLeft", "Meta", false))).toEqual([]);
  });

  it("Command alone, pressed and released, taps the Windows key", () => {
    const t = new MacKeyTranslator();
    t.take(cmd("MetaLeft", "Meta"));
    expect(t.take(key("MetaLeft", "Meta", false))).toEqual(keyChord(["MetaLeft"]));
  });

  it("a window shortcut on the way (Command+Option+Right) leaves no Windows key", () => {
    let used = false;
    const t = new MacKeyTranslator(() => {
      const was = used;
      used = false;
      return was;
    });
    t.take(cmd("MetaLeft", "Meta"));
    used = true; // the window switched tabs and swallowed the arrow
    expect(t.take(key("MetaLeft", "Meta", false))).toEqual([]);
  });

  it("Command+arrows move to the line's ends, Command+Backspace deletes to its start", () => {
    const t = new MacKeyTranslator();
    t.take(cmd("MetaLeft", "Meta"));
    expect(t.take(cmd("ArrowLeft", "ArrowLeft"))).toEqual(keyChord(["Home"]));
    expect(t.take(cmd("ArrowDown", "ArrowDown"))).toEqual(keyChord(["ControlLeft", "End"]));
    expect(t.take(cmd("Backspace", "Backspace"))).toEqual([...keyChord(["ShiftLeft", "Home"]), ...keyChord(["Delete"])]);
    expect(t.take(cmd("KeyQ", "q"))).toEqual(keyChord(["MetaLeft", "KeyQ"]));
  });

  it("Option+E sends the composed character; Option+Left moves by word", () => {
    const t = new MacKeyTranslator();
    t.take(key("AltLeft", "Alt", true, { altKey: true }));
    expect(t.take(key("KeyE", "€", true, { altKey: true }))).toEqual([uni("€", true), uni("€", false)]);
    expect(t.take(key("ArrowLeft", "ArrowLeft", true, { altKey: true }))).toEqual(keyChord(["ControlLeft", "ArrowLeft"]));
  });

  it("keys without Command or Option go to the table", () => {
    expect(new MacKeyTranslator().take(key("KeyA", "a"))).toBeNull();
  });
});
