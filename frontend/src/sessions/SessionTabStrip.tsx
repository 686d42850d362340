// The tabs above the content area: switching, closing, drag to split, full screen.
import { useEffect, useRef, useState } from "react";
import { IconClose, IconFullscreen, IconSplit } from "../theme/icons";
import { useAppStore, type OpenSession } from "../store/appStore";
import { getBackend } from "../api/backend";
import { isTerminalProtocol } from "../core/vaultDoc";
import { ContextMenu } from "../components/ContextMenu";
import type { MenuItem, MenuState } from "../components/menuTypes";
import { cycleKeysLabel, fullscreenKeyLabel } from "../terminal/platform";
import { dragStarted, shownSplit } from "./tabDrag";
import { WheelSessionCycler, stripOverflows } from "./wheelCycler";
import "./sessions.css";

type Ghost = { title: string; x: number; y: number };

function dropZoneAt(x: number, y: number): Element | null {
  return document.elementFromPoint(x, y)?.closest("[data-split-drop]") ?? null;
}

function markDropZone(over: Element | null): void {
  for (const el of document.querySelectorAll("[data-split-drop]")) el.classList.toggle("over", el === over);
}

export function TabStatusDot({ session }: { session: OpenSession }) {
  return <span className={`tab-dot proto-dot-${session.protocol} dot-${session.status}`} aria-hidden />;
}

export function SessionTabStrip() {
  const sessions = useAppStore((s) => s.sessions);
  const active = useAppStore((s) => s.activeSessionId);
  const split = useAppStore((s) => s.split);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  const swallowClick = useRef(false);

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const cycler = new WheelSessionCycler({
      horizontalOnly: true,
      overflows: () => stripOverflows(el),
      cycle: (d) => useAppStore.getState().cycleSession(d),
    });
    const onWheel = (e: WheelEvent) => cycler.handle(e);
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [sessions.length > 0]);

  if (sessions.length === 0) return null;
  const store = useAppStore.getState();
  const shown = shownSplit(split, active);
  const partner = shown ? (active === shown.left ? shown.right : shown.left) : null;

  const startDrag = (e: React.MouseEvent, session: OpenSession) => {
    if (e.button !== 0 || !isTerminalProtocol(session.protocol)) return;
    if ((e.target as Element).closest(".tab-close")) return;
    const start = { x: e.clientX, y: e.clientY };
    let dragging = false;
    const move = (ev: MouseEvent) => {
      const at = { x: ev.clientX, y: ev.clientY };
      if (!dragging) {
        if (!dragStarted(start, at)) return;
        dragging = true;
        useAppStore.getState().setTabDrag(session.id);
        window.getSelection()?.removeAllRanges();
      }
      setGhost({ title: session.title, x: at.x + 12, y: at.y + 8 });
      markDropZone(dropZoneAt(at.x, at.y));
    };
    const up = (ev: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (!dragging) return;
      // The click that follows this release, if any, ends the drag; none comes when the
      // pointer left the tab, so the flag does not outlive this turn.
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const s = useAppStore.getState();
      if (dropZoneAt(ev.clientX, ev.clientY) && s.activeSessionId) s.showSideBySide(s.activeSessionId, session.id);
      markDropZone(null);
      s.setTabDrag(null);
      setGhost(null);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const openMenu = (e: React.MouseEvent, session: OpenSession) => {
    e.preventDefault();
    const items: MenuItem[] = [];
    if (isTerminalProtocol(session.protocol)) {
      for (const other of sessions) {
        if (other.id === session.id || !isTerminalProtocol(other.protocol)) continue;
        items.push({
          label: `Afficher à côté de « ${other.title} »`,
          onSelect: () => useAppStore.getState().showSideBySide(other.id, session.id),
        });
      }
      if (split && (split.left === session.id || split.right === session.id)) {
        items.push({ label: "Quitter le côte à côte", onSelect: () => useAppStore.getState().closeSplit() });
      }
    }
    items.push({
      label: "Fermer la session",
      separatorBefore: items.length > 0,
      onSelect: () => useAppStore.getState().closeSession(session.id),
    });
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const fsKey = fullscreenKeyLabel();
  const cycleKeys = cycleKeysLabel();

  return (
    <div className="tabstrip glass-panel glass-thin" role="tablist" aria-label="Sessions ouvertes" ref={strip}>
      <button
        type="button"
        role="tab"
        aria-selected={active === null}
        className={"tab tab-library" + (active === null ? " active" : "")}
        onClick={() => store.setActiveSession(null)}
      >
        Connexions
      </button>
      {sessions.map((session) => {
        const inSplit = !!split && (split.left === session.id || split.right === session.id);
        const cls =
          "tab" + (session.id === active ? " active" : "") + (session.id === partner ? " split-partner" : "");
        return (
          <div
            key={session.id}
            role="tab"
            tabIndex={0}
            aria-selected={session.id === active}
            className={cls}
            data-session-id={session.id}
            data-connection-id={session.connectionId}
            onMouseDown={(e) => {
              if (e.button === 1) e.preventDefault();
              startDrag(e, session);
            }}
            onAuxClick={(e) => {
              if (e.button !== 1) return;
              e.preventDefault();
              useAppStore.getState().closeSession(session.id);
            }}
            onClick={() => {
              if (swallowClick.current) {
                swallowClick.current = false;
                return;
              }
              useAppStore.getState().setActiveSession(session.id);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") useAppStore.getState().setActiveSession(session.id);
            }}
            onContextMenu={(e) => openMenu(e, session)}
          >
            <TabStatusDot session={session} />
            {inSplit && <IconSplit size={12} className="tab-split-icon" />}
            <span className="tab-title">{session.title}</span>
            <button
              type="button"
              className="tab-close"
              aria-label={`Fermer la session ${session.title}`}
              onClick={(e) => {
                e.stopPropagation();
                useAppStore.getState().closeSession(session.id);
              }}
            >
              <IconClose size={12} />
            </button>
          </div>
        );
      })}
      <span className="tab-spacer" />
      {active !== null && (
        <button
          type="button"
          className="toolbar-btn tab-fullscreen"
          title={`Connexion en plein écran (${fsKey}) — changer de session : ${cycleKeys} ou glisser à deux doigts sur les onglets`}
          onClick={() => void getBackend().setWindowFullscreen(true).catch(() => undefined)}
        >
          <IconFullscreen size={14} />
          Plein écran
        </button>
      )}
      {ghost && (
        <div className="tab-drag-ghost" style={{ left: ghost.x, top: ghost.y }}>
          {ghost.title}
        </div>
      )}
      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
