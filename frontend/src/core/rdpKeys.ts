// Keyboard of the RDP pane: browser key codes to PC set-1 scan codes, the "unicode" fallback,
// what is still held (released when the canvas loses the focus), the Windows key sequences of the
// actions menu, and the macOS translation (Command acts as Ctrl, a lone Command tap is Windows).

export type RdpInputEvent =
  | { type: "mouseMove"; x: number; y: number }
  | { type: "mouseButton"; button: number; pressed: boolean }
  | { type: "wheel"; deltaX?: number; deltaY: number; x: number; y: number }
  | { type: "key"; scancode: number; extended: boolean; pressed: boolean }
  | { type: "unicode"; char: string; pressed: boolean };

/** What the pane reads of a KeyboardEvent. */
export interface KeyInput {
  code: string;
  key: string;
  down: boolean;
  repeat: boolean;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
}

function table(entries: [string[], number, boolean][]): Map<string, { scancode: number; extended: boolean }> {
  const m = new Map<string, { scancode: number; extended: boolean }>();
  for (const [codes, first, extended] of entries) codes.forEach((c, i) => m.set(c, { scancode: first + i, extended }));
  return m;
}

const digits = ["Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"];

/** Key codes with their make code; the extended ones carry the E0 prefix on a PC keyboard. */
export const SCANCODES = table([
  [["Escape"], 1, false],
  [digits, 2, false],
  [["Backspace", "Tab"], 14, false],
  [["KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP"], 16, false],
  [["Enter", "ControlLeft"], 28, false],
  [["KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL"], 30, false],
  [["ShiftLeft"], 42, false],
  [["KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM"], 44, false],
  [["ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock"], 54, false],
  [["F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"], 59, false],
  [["NumLock", "ScrollLock"], 69, false],
  [["Numpad7", "Numpad8", "Numpad9", "NumpadSubtract"], 71, false],
  [["Numpad4", "Numpad5", "Numpad6", "NumpadAdd"], 75, false],
  [["Numpad1", "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal"], 79, false],
  [["F11", "F12"], 87, false],
  [["NumpadEnter", "ControlRight"], 28, true],
  [["NumpadDivide"], 53, true],
  [["PrintScreen", "AltRight"], 55, true],
  [["Home", "ArrowUp", "PageUp"], 71, true],
  [["ArrowLeft"], 75, true],
  [["ArrowRight"], 77, true],
  [["End", "ArrowDown", "PageDown", "Insert", "Delete"], 79, true],
  [["MetaLeft", "MetaRight", "ContextMenu"], 91, true],
]);

/** Every modifier, both sides: all are released when the canvas loses the focus. */
export const MODIFIER_CODES = [
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  // Left held on the server, it would turn every later key into Windows+key.
  "MetaRight",
];

const MODIFIERS = new Set(MODIFIER_CODES);

export function isModifierCode(code: string): boolean {
  return MODIFIERS.has(code);
}

/** The "key" event of a key code in the table, or none. */
export function scancodeEvent(code: string, pressed: boolean): RdpInputEvent | null {
  const k = SCANCODES.get(code);
  return k ? { type: "key", scancode: k.scancode, extended: k.extended, pressed } : null;
}

/** A key's character when it is exactly one (one code point), else none. */
export function singleChar(key: string): string | null {
  if (key.length === 0 || key.length > 2) return null;
  const chars = Array.from(key);
  return chars.length === 1 ? chars[0] : null;
}

/** One key event as the table and the fallback turn it: a scan code, a character, or nothing. */
export function translateKey(ev: KeyInput): RdpInputEvent[] {
  if (ev.down && ev.repeat && isModifierCode(ev.code)) return [];
  const k = scancodeEvent(ev.code, ev.down);
  if (k) return [k];
  const ch = singleChar(ev.key);
  return ch ? [{ type: "unicode", char: ch, pressed: ev.down }] : [];
}

/**
 * What the server holds down after our events: watched on the way out, so that a blur can let go
 * of every modifier and of every key or character still pressed.
 */
export class HeldKeys {
  private readonly keys = new Map<string, { scancode: number; extended: boolean }>();
  private readonly chars = new Set<string>();

  note(events: readonly RdpInputEvent[]): void {
    for (const e of events) {
      if (e.type === "key") {
        const id = `${e.scancode}:${e.extended}`;
        if (e.pressed) this.keys.set(id, { scancode: e.scancode, extended: e.extended });
        else this.keys.delete(id);
      } else if (e.type === "unicode") {
        if (e.pressed) this.chars.add(e.char);
        else this.chars.delete(e.char);
      }
    }
  }

  /** The key-ups for a lost focus: all eight modifiers, then whatever else is still down. */
  releaseAll(): RdpInputEvent[] {
    const out: RdpInputEvent[] = [];
    const sent = new Set<string>();
    for (const code of MODIFIER_CODES) {
      const k = SCANCODES.get(code)!;
      sent.add(`${k.scancode}:${k.extended}`);
      out.push({ type: "key", scancode: k.scancode, extended: k.extended, pressed: false });
    }
    for (const [id, k] of this.keys) if (!sent.has(id)) out.push({ type: "key", ...k, pressed: false });
    for (const char of this.chars) out.push({ type: "unicode", char, pressed: false });
    this.keys.clear();
    this.chars.clear();
    return out;
  }
}

/** Keys pressed in order, released in reverse. */
export function keyChord(codes: readonly string[]): RdpInputEvent[] {
  const down: RdpInputEvent[] = [];
  for (const c of codes) {
    const e = scancodeEvent(c, true);
    if (e) down.push(e);
  }
  const up = [...codes].reverse().flatMap((c) => {
    const e = scancodeEvent(c, false);
    return e ? [e] : [];
  });
  return [...down, ...up];
}

/** A text typed as a press and a release of one "unicode" event per character. */
export function typedText(text: string): RdpInputEvent[] {
  return Array.from(text).flatMap((char): RdpInputEvent[] => [
    { type: "unicode", char, pressed: true },
    { type: "unicode", char, pressed: false },
  ]);
}

export interface KeyAction {
  label: string;
  keys: string[];
}

/** The key combinations of the actions menu. */
export const KEY_ACTIONS: KeyAction[] = [
  { label: "Ctrl+Alt+Suppr", keys: ["ControlLeft", "AltLeft", "Delete"] },
  { label: "Gestionnaire des tâches", keys: ["ControlLeft", "ShiftLeft", "Escape"] },
  { label: "Explorateur de fichiers", keys: ["MetaLeft", "KeyE"] },
  { label: "Verrouiller", keys: ["MetaLeft", "KeyL"] },
];

export interface WindowsAction {
  key: "logoff" | "restart" | "shutdown";
  label: string;
  command: string;
  title: string;
}

/** Session commands typed into « Exécuter » after a confirmation. */
export const WINDOWS_ACTIONS: WindowsAction[] = [
  { key: "logoff", label: "Fermer la session", command: "shutdown /l", title: "Fermer la session Windows ?" },
  { key: "restart", label: "Redémarrer…", command: "shutdown /r /t 0", title: "Redémarrer la machine Windows ?" },
  { key: "shutdown", label: "Arrêter…", command: "shutdown /s /t 0", title: "Arrêter la machine Windows ?" },
];

export function windowsActionMessage(a: WindowsAction): string {
  return `Zuvova ouvre « Exécuter » dans la session et lance « ${a.command} ». Les documents non enregistrés sur la machine seront perdus.`;
}

export function windowsActionConfirmLabel(a: WindowsAction): string {
  return a.label.replace("…", "");
}

/** Typed into the Run box once it is open: the command, then Enter. */
export function runBoxCommand(command: string): RdpInputEvent[] {
  return [...typedText(command), ...keyChord(["Enter"])];
}

const COMMAND_CTRL = new Set([
  "KeyA", "KeyB", "KeyC", "KeyF", "KeyI", "KeyK", "KeyN", "KeyO", "KeyP", "KeyR", "KeyS", "KeyT", "KeyU",
  "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ", "Enter", "NumpadEnter", "Digit0", "Equal", "Minus", "Slash",
]);

// Keys of the Ctrl group that have no scan code in the table: typed as their US-layout scan codes
// so that Ctrl+= / Ctrl+- / Ctrl+/ reach the server as shortcuts, not as characters.
const CHORD_ONLY: Record<string, { scancode: number; extended: boolean }> = {
  Minus: { scancode: 12, extended: false },
  Equal: { scancode: 13, extended: false },
  Slash: { scancode: 53, extended: false },
};

function chordKey(code: string, pressed: boolean): RdpInputEvent | null {
  const k = SCANCODES.get(code) ?? CHORD_ONLY[code];
  return k ? { type: "key", scancode: k.scancode, extended: k.extended, pressed } : null;
}

/** Modifiers pressed in order, the key pressed and released, the modifiers released in reverse. */
function chord(modifiers: string[], code: string): RdpInputEvent[] {
  const out: RdpInputEvent[] = [];
  for (const m of modifiers) out.push(scancodeEvent(m, true)!);
  const down = chordKey(code, true);
  if (down) out.push(down, chordKey(code, false)!);
  for (const m of [...modifiers].reverse()) out.push(scancodeEvent(m, false)!);
  return out;
}

/**
 * macOS: Command acts as Ctrl, a lone Command tap sends the Windows key, Option composes
 * characters. `commandUsedElsewhere` reads and clears the mark a window shortcut leaves (switching
 * tabs with Command+Option+arrow must not open the Start menu).
 */
export class MacKeyTranslator {
  private command = false;
  private commandUsed = false;
  private option = false;
  private readonly chorded = new Set<string>();

  constructor(private readonly commandUsedElsewhere: () => boolean = () => false) {}

  reset(): void {
    this.command = false;
    this.commandUsed = false;
    this.option = false;
    this.chorded.clear();
  }

  /** The events to send, or null when the translator leaves the key to the table. */
  take(ev: KeyInput): RdpInputEvent[] | null {
    const isMeta = ev.code === "MetaLeft" || ev.code === "MetaRight";
    const isAlt = ev.code === "AltLeft" || ev.code === "AltRight";
    if (ev.down) {
      if (isMeta) {
        if (!ev.repeat) {
          this.command = true;
          this.commandUsed = false;
          this.commandUsedElsewhere();
        }
        return [];
      }
      if (isAlt) {
        this.option = true;
        return [];
      }
      if (this.command && ev.metaKey) {
        this.commandUsed = true;
        this.chorded.add(ev.code);
        return this.commandChord(ev.code);
      }
      if (this.option && ev.altKey && !ev.ctrlKey) {
        this.chorded.add(ev.code);
        return this.optionChord(ev);
      }
      return null;
    }
    if (isMeta) {
      const tap = this.command && !this.commandUsed && !this.commandUsedElsewhere();
      this.command = false;
      return tap ? keyChord(["MetaLeft"]) : [];
    }
    if (isAlt) {
      this.option = false;
      return [];
    }
    if (this.chorded.delete(ev.code)) return [];
    return null;
  }

  private commandChord(code: string): RdpInputEvent[] {
    switch (code) {
      case "ArrowLeft":
        return chord([], "Home");
      case "ArrowRight":
        return chord([], "End");
      case "ArrowUp":
        return chord(["ControlLeft"], "Home");
      case "ArrowDown":
        return chord(["ControlLeft"], "End");
      case "Backspace":
        return [...chord(["ShiftLeft"], "Home"), ...chord([], "Delete")];
    }
    if (COMMAND_CTRL.has(code)) return chord(["ControlLeft"], code);
    return chord(["MetaLeft"], code);
  }

  private optionChord(ev: KeyInput): RdpInputEvent[] {
    if (["ArrowLeft", "ArrowRight", "Backspace", "Delete"].includes(ev.code)) return chord(["ControlLeft"], ev.code);
    const ch = singleChar(ev.key);
    if (ch && ch !== " ") return typedText(ch);
    return chord(["AltLeft"], ev.code);
  }
}
