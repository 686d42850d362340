// Keys handled in front of the emulator: line editing, copy and paste, search, zoom.

export type TerminalKeyActions = {
  isMac: boolean;
  /** Sends bytes as if typed, through the terminal's input path. */
  input(data: string): void;
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
  /** True while a full-screen program shows the alternate screen. */
  alternateScreen(): boolean;
  /** Reads the clipboard and pastes its text (bracketed paste applies). */
  pasteFromClipboard(): void;
  copySelection(text: string): void;
  openSearch(): void;
  zoom(delta: number): void;
};

type KeyLike = Pick<
  KeyboardEvent,
  "type" | "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "preventDefault"
>;

function lineEditBytes(ev: KeyLike, mac: boolean): string | null {
  const back = ev.key === "Backspace";
  const del = ev.key === "Delete";
  if (!back && !del) return null;
  if (mac) {
    if (ev.metaKey && !ev.ctrlKey && !ev.altKey) return back ? "\x15" : "\x0b";
    if ((ev.altKey || ev.ctrlKey) && !ev.metaKey) return back ? "\x17" : "\x1bd";
    return null;
  }
  if (!ev.ctrlKey || ev.altKey || ev.metaKey) return null;
  if (back) return ev.shiftKey ? "\x15" : "\x17";
  return ev.shiftKey ? null : "\x1bd";
}

/**
 * Runs for every key-down and key-up before the emulator.
 * Returns false when the emulator must ignore the key.
 */
export function terminalKeyHandler(ev: KeyLike, a: TerminalKeyActions): boolean {
  const down = ev.type === "keydown";
  const edit = lineEditBytes(ev, a.isMac);
  if (edit !== null) {
    if (down) {
      ev.preventDefault();
      a.input(edit);
    }
    return false;
  }

  const mod = a.isMac ? ev.metaKey : ev.ctrlKey;
  if (!mod || ev.altKey) return true;
  const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;

  // Left to the window: input link and quick open.
  if ((key === "l" && ev.shiftKey) || (key === "t" && !ev.shiftKey)) return false;

  if (!a.isMac && key === "v") {
    if (down) {
      ev.preventDefault();
      a.pasteFromClipboard();
    }
    return false;
  }
  if (!a.isMac && key === "c" && (ev.shiftKey || a.hasSelection())) {
    if (down) {
      ev.preventDefault();
      const text = a.getSelection();
      if (text) a.copySelection(text);
      a.clearSelection();
    }
    return false;
  }
  if (key === "f" && (a.isMac || ev.shiftKey || !a.alternateScreen())) {
    if (down) {
      ev.preventDefault();
      a.openSearch();
    }
    return false;
  }
  const zoom = zoomDelta(ev);
  if (zoom !== null) {
    if (down) {
      ev.preventDefault();
      a.zoom(zoom);
    }
    return false;
  }
  return true;
}

function zoomDelta(ev: KeyLike): number | null {
  if (ev.key === "+" || ev.key === "=" || ev.code === "NumpadAdd") return 1;
  if (ev.key === "-" || ev.code === "NumpadSubtract") return -1;
  if (ev.code === "Digit0" || ev.code === "Numpad0") return 0;
  return null;
}

/** Ctrl/Command + wheel zooms; returns the zoom step or null to let the emulator scroll. */
export function wheelZoomStep(ev: Pick<WheelEvent, "deltaY" | "ctrlKey" | "metaKey">, mac: boolean): number | null {
  const mod = mac ? ev.metaKey : ev.ctrlKey;
  if (!mod || ev.deltaY === 0) return null;
  return ev.deltaY < 0 ? 1 : -1;
}

/** New font size after a zoom step: 0 resets to 13. */
export function zoomedFontSize(current: number, step: number, clamp: (n: number) => number): number {
  return step === 0 ? 13 : clamp(current + step);
}
