// One emulator mounted in a tab: theme, zoom, context menu, search bar, overlay.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import "@xterm/xterm/css/xterm.css";
import "./terminal.css";
import type { Terminal } from "@xterm/xterm";
import { useAppStore } from "../store/appStore";
import { getBackend } from "../api/backend";
import { ContextMenu } from "../components/ContextMenu";
import type { MenuItem, MenuState } from "../components/menuTypes";
import { createTerminalKit, pasteClipboardInto, type TerminalKit } from "./terminalKit";
import { clampTerminalFontSize, terminalAppearance, type TerminalAppearance } from "../core/terminalThemes";
import { zoomedFontSize } from "./keyHandler";
import { isMacPlatform, modifierLabel } from "./platform";
import { firstLine } from "../core/terminalSearch";
import { TerminalSearchBar } from "./TerminalSearchBar";
import { LinkedInputBanner } from "./LinkedInputBanner";

export type TerminalFrameHandle = {
  kit: TerminalKit | null;
  openSearch(): void;
  closeSearch(): void;
};

type Props = {
  sessionId: string;
  connectionId: string;
  shown: boolean;
  /** False for the unfocused side of a split: showing it must not steal the focus. */
  takeFocus: boolean;
  onResize?: (term: Terminal) => void;
  onKit?: (kit: TerminalKit | null) => void;
  handle?: RefObject<TerminalFrameHandle | null>;
  children?: ReactNode;
};

export function useTerminalAppearance(connectionId: string): TerminalAppearance {
  const terminalTheme = useAppStore((s) => s.vault?.connections.find((c) => c.id === connectionId)?.terminalTheme);
  const settingsTheme = useAppStore((s) => s.vault?.settings?.terminalTheme);
  const fontSize = useAppStore((s) => s.vault?.settings?.terminalFontSize);
  return terminalAppearance({ terminalTheme }, { terminalTheme: settingsTheme, terminalFontSize: fontSize });
}

/** Zoom step for every terminal: 0 resets to 13 px, the size is saved in the vault. */
export function zoomTerminals(step: number): void {
  const s = useAppStore.getState();
  const current = clampTerminalFontSize(s.vault?.settings?.terminalFontSize ?? 13);
  const next = zoomedFontSize(current, step, clampTerminalFontSize);
  if (next !== current || s.vault?.settings?.terminalFontSize !== next) s.setTerminalFontSize(next);
}

export function TerminalFrame({ sessionId, connectionId, shown, takeFocus, onResize, onKit, handle, children }: Props) {
  const appearance = useTerminalAppearance(connectionId);
  const host = useRef<HTMLDivElement>(null);
  const [kit, setKit] = useState<TerminalKit | null>(null);
  const [search, setSearch] = useState<{ initial: string } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const cb = useRef({ onResize, onKit });
  cb.current = { onResize, onKit };
  const searchOpen = useRef(false);
  searchOpen.current = search !== null;

  const kitRef = useRef<TerminalKit | null>(null);
  const openSearch = () => {
    const k = kitRef.current;
    setSearch({ initial: k ? firstLine(k.term.getSelection()) : "" });
  };
  const openSearchRef = useRef(openSearch);
  openSearchRef.current = openSearch;

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const start = terminalAppearance(
      useAppStore.getState().vault?.connections.find((c) => c.id === connectionId),
      useAppStore.getState().vault?.settings,
    );
    const api = getBackend();
    const k = createTerminalKit(start.theme, start.fontSize, {
      onSearch: () => openSearchRef.current(),
      onZoom: zoomTerminals,
      readClipboard: () => api.readClipboard(),
      writeClipboard: (t) => api.writeClipboard(t),
      openExternal: (u) => api.openExternal(u),
    });
    k.term.open(el);
    const refit = () => {
      if (el.clientWidth === 0 || el.clientHeight === 0) return;
      try {
        k.fit.fit();
      } catch {
        return;
      }
      cb.current.onResize?.(k.term);
    };
    refit();
    // Fitting changes the emulator's own elements: refit on the next frame, once per frame.
    let pending = 0;
    const observer = new ResizeObserver(() => {
      if (pending) return;
      pending = requestAnimationFrame(() => {
        pending = 0;
        refit();
      });
    });
    observer.observe(el);
    kitRef.current = k;
    setKit(k);
    cb.current.onKit?.(k);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(pending);
      cb.current.onKit?.(null);
      kitRef.current = null;
      setKit(null);
      k.dispose();
    };
  }, [connectionId]);

  useEffect(() => {
    if (!handle) return;
    handle.current = { kit, openSearch: () => openSearchRef.current(), closeSearch: () => setSearch(null) };
    return () => {
      handle.current = null;
    };
  }, [handle, kit]);

  useEffect(() => {
    if (!kit) return;
    kit.term.options.theme = { ...appearance.theme.colors };
    if (kit.term.options.fontSize !== appearance.fontSize) {
      kit.term.options.fontSize = appearance.fontSize;
      try {
        kit.fit.fit();
      } catch {
        // Hidden host: the next show fits.
      }
      cb.current.onResize?.(kit.term);
    }
  }, [kit, appearance.theme, appearance.fontSize]);

  useEffect(() => {
    if (!kit || !shown) return;
    const frame = requestAnimationFrame(() => {
      try {
        kit.fit.fit();
      } catch {
        return;
      }
      cb.current.onResize?.(kit.term);
      if (!searchOpen.current && takeFocus) kit.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [kit, shown, takeFocus]);

  const mod = modifierLabel(isMacPlatform());
  const contextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const k = kitRef.current;
    if (!k) return;
    const api = getBackend();
    const items: MenuItem[] = [];
    if (k.term.hasSelection()) {
      items.push({
        label: "Copier",
        hint: `${mod}+C`,
        onSelect: () => {
          const text = k.term.getSelection();
          if (text) void api.writeClipboard(text).catch(() => undefined);
          k.term.clearSelection();
        },
      });
    }
    items.push(
      { label: "Coller", hint: `${mod}+V`, onSelect: () => pasteClipboardInto(k.term, () => api.readClipboard()) },
      { label: "Tout sélectionner", onSelect: () => k.term.selectAll() },
      { label: "Rechercher…", hint: `${mod}+F`, separatorBefore: true, onSelect: () => openSearchRef.current() },
      { label: "Agrandir le texte", hint: `${mod}++`, onSelect: () => zoomTerminals(1) },
      { label: "Réduire le texte", hint: `${mod}+-`, onSelect: () => zoomTerminals(-1) },
      {
        label: "Effacer l'écran",
        separatorBefore: true,
        onSelect: () => k.term.clear(),
      },
    );
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  return (
    <div
      className={"terminal-pane" + (appearance.theme.light ? " terminal-light" : "")}
      style={{ background: appearance.theme.panel }}
      onContextMenu={contextMenu}
    >
      {search && kit && (
        <TerminalSearchBar
          kit={kit}
          light={appearance.theme.light}
          initialText={search.initial}
          onClose={() => setSearch(null)}
        />
      )}
      <LinkedInputBanner sessionId={sessionId} />
      <div className="terminal-host" ref={host} />
      {children}
      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
