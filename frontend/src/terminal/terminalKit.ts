// Makes one emulator with its add-ons and the key and wheel handling in front of it.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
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

const SOFTWARE_GL = /llvmpipe|softpipe|swiftshader|swrast|lavapipe|software/i;

/**
 * WebGL only on a real GPU: through a software rasteriser (llvmpipe under Xvfb, no GPU) it costs
 * more than the DOM renderer. Asked once per page, from a context WebGL itself made.
 */
export function webglIsHardware(makeCanvas: () => HTMLCanvasElement = () => document.createElement("canvas")): boolean {
  try {
    const gl = makeCanvas().getContext("webgl2", { failIfMajorPerformanceCaveat: true });
    if (!gl) return false;
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "");
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return renderer !== "" && !SOFTWARE_GL.test(renderer);
  } catch {
    return false;
  }
}

let hardwareWebgl: boolean | undefined;

/** The DOM renderer, or WebGL where the machine has a GPU; a lost WebGL context goes back to the DOM. */
function pickRenderer(term: Terminal): void {
  hardwareWebgl ??= webglIsHardware();
  if (!hardwareWebgl) return;
  try {
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // The DOM renderer stays.
  }
}

export const CURSOR_BLINK_MS = 600;
export const CURSOR_OFF_CLASS = "hz-cursor-off";

/**
 * The DOM renderer blinks the cursor with a CSS animation, which the web view repaints on every
 * frame (13% of a core for an idle terminal): terminal.css stops that animation and this timer
 * flips a class twice a blink instead. It runs only while the terminal has the focus, and a
 * cursor that moves shows at once.
 */
export function blinkCursor(term: Terminal, element: HTMLElement, textarea: HTMLElement): () => void {
  let timer = 0;
  let off = false;
  const show = (hidden: boolean) => {
    if (hidden === off) return;
    off = hidden;
    element.classList.toggle(CURSOR_OFF_CLASS, hidden);
  };
  const stop = () => {
    window.clearInterval(timer);
    timer = 0;
    show(false);
  };
  const start = () => {
    window.clearInterval(timer);
    show(false);
    timer = window.setInterval(() => show(!off), CURSOR_BLINK_MS);
  };
  const moved = term.onCursorMove(() => {
    if (timer) start();
  });
  textarea.addEventListener("focus", start);
  textarea.addEventListener("blur", stop);
  if (document.activeElement === textarea) start();
  return () => {
    moved.dispose();
    textarea.removeEventListener("focus", start);
    textarea.removeEventListener("blur", stop);
    stop();
  };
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
  pickRenderer(term);
  // The terminal's elements exist from its first render on.
  let stopBlink = () => {};
  const firstRender = term.onRender(() => {
    firstRender.dispose();
    if (term.element && term.textarea) stopBlink = blinkCursor(term, term.element, term.textarea);
  });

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
    dispose: () => {
      firstRender.dispose();
      stopBlink();
      term.dispose();
    },
  };
}
