// Makes one emulator with its add-ons and the key and wheel handling in front of it.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import type { TerminalTheme } from "../core/terminalThemes";
import { DEFAULT_TERMINAL_FONT_SIZE } from "../core/terminalThemes";
import { isMacPlatform, hasCommandModifier } from "./platform";
import { terminalKeyHandler, wheelZoomStep } from "./keyHandler";

export type TerminalKit = {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  dispose(): void;
};

export type TerminalKitCallbacks = {
  onSearch(): void;
  onZoom(step: number): void;
  readClipboard(): Promise<string>;
  writeClipboard(text: string): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
};

export const TERMINAL_FONT_FAMILY = "'JetBrains Mono', 'Cascadia Mono', monospace";

export function pasteClipboardInto(term: Terminal, read: () => Promise<string>): void {
  read()
    .then((text) => {
      if (text) term.paste(text);
      term.focus();
    })
    .catch(() => term.focus());
}

/** A link in the terminal opens outside only with the command modifier held. */
export function activateLink(
  event: { metaKey: boolean; ctrlKey: boolean },
  uri: string,
  mac: boolean,
  open: (uri: string) => Promise<unknown>,
): boolean {
  if (!hasCommandModifier(event, mac)) return false;
  open(uri).catch(() => undefined);
  return true;
}

export function createTerminalKit(
  theme: TerminalTheme,
  fontSize: number | undefined,
  cb: TerminalKitCallbacks,
): TerminalKit {
  const mac = isMacPlatform();
  const term = new Terminal({
    allowTransparency: true,
    allowProposedApi: true,
    cursorBlink: true,
    fontFamily: TERMINAL_FONT_FAMILY,
    fontSize: fontSize ?? DEFAULT_TERMINAL_FONT_SIZE,
    fontWeight: 400,
    fontWeightBold: 500,
    lineHeight: 1.2,
    scrollback: 5000,
    theme: { ...theme.colors },
  });
  const fit = new FitAddon();
  const search = new SearchAddon({ highlightLimit: 500 });
  const links = new WebLinksAddon((event, uri) => activateLink(event, uri, mac, cb.openExternal));
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(links);

  term.attachCustomKeyEventHandler((ev) =>
    terminalKeyHandler(ev, {
      isMac: mac,
      input: (data) => term.input(data, true),
      hasSelection: () => term.hasSelection(),
      getSelection: () => term.getSelection(),
      clearSelection: () => term.clearSelection(),
      alternateScreen: () => term.buffer.active.type === "alternate",
      pasteFromClipboard: () => pasteClipboardInto(term, cb.readClipboard),
      copySelection: (text) => void cb.writeClipboard(text).catch(() => undefined),
      openSearch: cb.onSearch,
      zoom: cb.onZoom,
    }),
  );
  term.attachCustomWheelEventHandler((ev) => {
    const step = wheelZoomStep(ev, mac);
    if (step === null) return true;
    ev.preventDefault();
    cb.onZoom(step);
    return false;
  });

  return {
    term,
    fit,
    search,
    dispose: () => term.dispose(),
  };
}
