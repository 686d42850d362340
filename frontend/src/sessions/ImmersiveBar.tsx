// The floating session bar of full-screen mode, docked to a window edge.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { GripVertical, Minimize } from "lucide-react";
import { IconGrid } from "../theme/icons";
import { useAppStore, type AppState } from "../store/appStore";
import { getBackend } from "../api/backend";
import { ContextMenu } from "../components/ContextMenu";
import type { MenuState } from "../components/menuTypes";
import { cycleKeysLabel, fullscreenKeyLabel, isMacPlatform } from "../terminal/platform";
import { TabStatusDot } from "./SessionTabStrip";
import { WheelSessionCycler } from "./wheelCycler";
import {
  dockedPosition,
  hiddenTransform,
  loadPlacement,
  placementForDrop,
  savePlacement,
  type Edge,
  type SwitcherPlacement,
} from "./switcherPlacement";
import "./sessions.css";

export const RECENT_SWITCH_MS = 1400;
export const HOTZONE_HIDE_MS = 1600;
export const BAR_HIDE_MS = 350;

/** Immersive while the window is in full screen and a session is shown. */
export function isImmersive(s: Pick<AppState, "windowFullscreen" | "activeSessionId">): boolean {
  return s.windowFullscreen && s.activeSessionId !== null;
}

const EDGE_LABELS: Array<[Edge, string]> = [
  ["left", "À gauche"],
  ["right", "À droite"],
  ["top", "En haut"],
  ["bottom", "En bas"],
];

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return size;
}

export function ImmersiveBar() {
  const sessions = useAppStore((s) => s.sessions);
  const active = useAppStore((s) => s.activeSessionId);
  const [placement, setPlacement] = useState<SwitcherPlacement>(loadPlacement);
  const [hovered, setHovered] = useState(false);
  const [recent, setRecent] = useState(true);
  const [drag, setDrag] = useState<{ left: number; top: number; dx: number; dy: number } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [barSize, setBarSize] = useState({ width: 0, height: 0 });
  const win = useWindowSize();
  const bar = useRef<HTMLDivElement>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mac = isMacPlatform();

  useEffect(() => {
    setRecent(true);
    const t = setTimeout(() => setRecent(false), RECENT_SWITCH_MS);
    return () => clearTimeout(t);
  }, [active]);

  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => setBarSize({ width: el.offsetWidth, height: el.offsetHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const cycler = new WheelSessionCycler({ horizontalOnly: false, cycle: (d) => useAppStore.getState().cycleSession(d) });
    const onWheel = (e: WheelEvent) => cycler.handle(e);
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  useEffect(() => () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
  }, []);

  // Over the bar or its hot zone; moving from one to the other cancels the pending hide.
  const enter = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setHovered(true);
  };
  const leave = (which: "bar" | "zone") => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(
      () => {
        hideTimer.current = null;
        setHovered(false);
      },
      which === "bar" ? BAR_HIDE_MS : HOTZONE_HIDE_MS,
    );
  };

  const vertical = placement.edge === "left" || placement.edge === "right";
  const shown = hovered || recent || drag !== null || menu !== null;
  const pos = drag ?? dockedPosition(placement, barSize, win, mac);
  const fsKey = fullscreenKeyLabel(mac);
  const cycleKeys = cycleKeysLabel(mac);
  const store = useAppStore.getState();

  const dock = (p: SwitcherPlacement) => {
    setPlacement(p);
    savePlacement(p);
  };

  const gripDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // A pointer the browser no longer tracks: follow it without capture.
    }
    const rect = bar.current?.getBoundingClientRect();
    const dx = e.clientX - (rect?.left ?? 0);
    const dy = e.clientY - (rect?.top ?? 0);
    setDrag({ left: e.clientX - dx, top: e.clientY - dy, dx, dy });
  };
  const gripMove = (e: React.PointerEvent) => {
    if (!drag) return;
    setDrag({ ...drag, left: e.clientX - drag.dx, top: e.clientY - drag.dy });
  };
  const gripUp = (e: React.PointerEvent) => {
    if (!drag) return;
    try {
      (e.currentTarget as Element).releasePointerCapture(e.pointerId);
    } catch {
      // Not captured.
    }
    setDrag(null);
    dock(placementForDrop(e.clientX, e.clientY, window.innerWidth, window.innerHeight));
    enter();
  };

  const cls =
    "immersive-bar glass-panel" + (shown ? " shown" : "") + (vertical ? " vertical" : "") + (drag ? " dragging" : "");
  const style: React.CSSProperties = {
    left: pos.left,
    top: pos.top,
    transform: shown ? "none" : hiddenTransform(placement, barSize, mac),
    opacity: shown ? 1 : 0,
    transition: drag ? "none" : undefined,
  };

  return (
    <>
      <div
        className={`immersive-hotzone hotzone-${placement.edge}`}
        onMouseEnter={enter}
        onMouseLeave={() => leave("zone")}
      />
      <div
        ref={bar}
        className={cls}
        style={style}
        role="tablist"
        aria-label="Sessions (plein écran)"
        onMouseEnter={enter}
        onMouseLeave={() => leave("bar")}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({
            x: e.clientX,
            y: e.clientY,
            items: EDGE_LABELS.map(([edge, label]) => ({
              label: edge === placement.edge ? `${label} (actuel)` : label,
              onSelect: () => dock({ edge, pos: 0.5 }),
            })),
          });
        }}
      >
        <span
          className="immersive-grip"
          title="Glisser pour déplacer la barre (elle se colle au bord le plus proche) — clic droit : choisir le bord"
          onPointerDown={gripDown}
          onPointerMove={gripMove}
          onPointerUp={gripUp}
        >
          <GripVertical size={14} aria-hidden />
        </span>
        <button type="button" className="immersive-library" title="Revenir aux connexions" onClick={() => store.setActiveSession(null)}>
          <IconGrid size={14} />
        </button>
        {sessions.map((s) => (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={s.id === active}
            className={"immersive-tab" + (s.id === active ? " active" : "")}
            title={s.title}
            onClick={() => useAppStore.getState().setActiveSession(s.id)}
          >
            <TabStatusDot session={s} />
            <span className="immersive-tab-title">{s.title}</span>
          </button>
        ))}
        {!vertical && <span className="immersive-hint">{cycleKeys}</span>}
        <button
          type="button"
          className="immersive-exit"
          title={`Quitter le plein écran (${fsKey}) — changer de session : ${cycleKeys} ou glisser à deux doigts sur la barre`}
          onClick={() => void getBackend().setWindowFullscreen(false).catch(() => undefined)}
        >
          <Minimize size={14} aria-hidden /> Quitter
        </button>
      </div>
      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </>
  );
}
