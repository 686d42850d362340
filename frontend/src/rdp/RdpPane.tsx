// The remote desktop of one RDP tab: the canvas painted from frame batches, keyboard and mouse
// captured on it, the overlay while there is no picture or the session is down, and the bar with
// the actions menu.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { getBackend, isDesktopShell } from "../api/backend";
import { useAppStore, type OpenSession } from "../store/appStore";
import { errorText } from "../core/vaultDoc";
import {
  KEY_ACTIONS,
  MacKeyTranslator,
  WINDOWS_ACTIONS,
  keyChord,
  translateKey,
  windowsActionConfirmLabel,
  windowsActionMessage,
  type KeyInput,
  type RdpInputEvent,
  type WindowsAction,
} from "../core/rdpKeys";
import { clampMenuPosition } from "../components/ContextMenu";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { isMacPlatform } from "../terminal/platform";
import { takeCommandKeyUsed } from "../app/commandKey";
import { RdpPaneController, type RdpPaneView } from "./rdpPaneController";
import { makeFrameDecoder, paintRects } from "./frameDecoder";
import "./rdp.css";

const animationFrames = {
  request: (cb: () => void) => requestAnimationFrame(cb),
  cancel: (h: unknown) => cancelAnimationFrame(h as number),
};

function keyInput(e: React.KeyboardEvent, down: boolean): KeyInput {
  return { code: e.code, key: e.key, down, repeat: e.repeat, metaKey: e.metaKey, altKey: e.altKey, ctrlKey: e.ctrlKey };
}

function isWindowsShell(): boolean {
  return isDesktopShell() && /Win/.test(navigator.platform || navigator.userAgent || "");
}

type Props = { session: OpenSession; shown: boolean; hostBar?: ReactNode };

export function RdpPane({ session, shown, hostBar }: Props) {
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const ctx = useRef<CanvasRenderingContext2D | null>(null);
  const controller = useRef<RdpPaneController | null>(null);
  const [view, setView] = useState<RdpPaneView | null>(null);
  const [focused, setFocused] = useState(false);
  const [menu, setMenu] = useState<DOMRect | null>(null);
  const [confirm, setConfirm] = useState<WindowsAction | null>(null);
  const mac = useRef(isMacPlatform());
  const translator = useRef(new MacKeyTranslator(takeCommandKeyUsed));
  const connection = useAppStore((s) => s.vault?.connections.find((c) => c.id === session.connectionId));

  useEffect(() => {
    const api = getBackend();
    const store = useAppStore.getState;
    const decoder = makeFrameDecoder();
    const ctl = new RdpPaneController({
      api,
      connectionId: session.connectionId,
      display: () => store().vault?.connections.find((c) => c.id === session.connectionId)?.display,
      stage: () => ({
        clientWidth: stage.current?.clientWidth ?? 0,
        clientHeight: stage.current?.clientHeight ?? 0,
        ratio: window.devicePixelRatio,
      }),
      setStatus: (status) => store().setSessionStatus(session.id, status),
      pushToast: (m) => void store().pushToast(m),
      autoReconnect: () => store().vault?.settings?.autoReconnect !== false,
      paint: async (data) => {
        const rects = await decoder.decode(data);
        const c = ctx.current;
        return c ? paintRects(c, rects) : 0;
      },
      onView: setView,
      frames: animationFrames,
    });
    controller.current = ctl;
    setView(ctl.state);
    ctl.start();
    return () => {
      ctl.dispose();
      decoder.dispose();
      controller.current = null;
    };
    // One controller per tab: its connection never changes.
  }, []);

  // The canvas holds the desktop's own size; a new size takes a fresh context.
  const width = view?.width ?? 0;
  const height = view?.height ?? 0;
  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || width === 0 || height === 0) return;
    if (c.width !== width || c.height !== height) {
      c.width = width;
      c.height = height;
    }
    ctx.current = c.getContext("2d", { alpha: false });
  }, [width, height]);

  // Resize the remote desktop to the pane once the stage has been calm for a while.
  const live = view?.live ?? false;
  useEffect(() => {
    const el = stage.current;
    if (!el || !live || typeof ResizeObserver === "undefined") return;
    let first = true;
    const ro = new ResizeObserver(() => {
      // The observer reports the size it starts with: not a change.
      if (first) {
        first = false;
        return;
      }
      controller.current?.stageResized();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [live]);

  const painted = view?.painted ?? false;
  useEffect(() => {
    if (shown && painted) canvas.current?.focus();
  }, [shown, painted]);

  // Wheel listeners must be active ones to keep the page from scrolling.
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.deltaX === 0 && e.deltaY === 0) return;
      const p = position(e);
      if (!p) return;
      const ev: RdpInputEvent = { type: "wheel", deltaY: e.deltaY === 0 ? 0 : -120 * Math.sign(e.deltaY), x: p.x, y: p.y };
      if (e.deltaX !== 0) ev.deltaX = 120 * Math.sign(e.deltaX);
      controller.current?.input(ev);
    };
    c.addEventListener("wheel", onWheel, { passive: false });
    return () => c.removeEventListener("wheel", onWheel);
  }, []);

  function position(e: { clientX: number; clientY: number }): { x: number; y: number } | null {
    const c = canvas.current;
    if (!c) return null;
    const r = c.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return null;
    const at = (v: number, start: number, span: number, size: number) =>
      Math.min(size - 1, Math.max(0, Math.round(((v - start) / span) * size)));
    return { x: at(e.clientX, r.left, r.width, c.width), y: at(e.clientY, r.top, r.height, c.height) };
  }

  const send = (...events: RdpInputEvent[]) => controller.current?.input(...events);

  const onKey = (e: React.KeyboardEvent<HTMLCanvasElement>, down: boolean) => {
    e.preventDefault();
    e.stopPropagation();
    const k = keyInput(e, down);
    if (mac.current) {
      const taken = translator.current.take(k);
      if (taken) {
        send(...taken);
        return;
      }
    }
    send(...translateKey(k));
  };

  const keySequence = (events: RdpInputEvent[]) => {
    send(...events);
    canvas.current?.focus();
  };

  const overlay = view && (!view.painted || view.error || view.exitReason || view.pending);
  const ended = view && (view.error || view.exitReason) && !view.pending;

  return (
    <div className="rdp-pane">
      {shown && view?.live && hostBar}
      <div className="rdp-stage" ref={stage}>
        <canvas
          ref={canvas}
          className="rdp-canvas"
          tabIndex={0}
          aria-label={`Bureau distant ${session.title}`}
          onKeyDown={(e) => onKey(e, true)}
          onKeyUp={(e) => onKey(e, false)}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            translator.current.reset();
            controller.current?.releaseKeys();
          }}
          onPointerDown={(e) => {
            e.preventDefault();
            e.currentTarget.focus();
            e.currentTarget.setPointerCapture?.(e.pointerId);
            const p = position(e);
            if (p) send({ type: "mouseMove", x: p.x, y: p.y });
            send({ type: "mouseButton", button: e.button, pressed: true });
          }}
          onPointerUp={(e) => {
            if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
            send({ type: "mouseButton", button: e.button, pressed: false });
          }}
          onPointerMove={(e) => {
            const p = position(e);
            if (p) send({ type: "mouseMove", x: p.x, y: p.y });
          }}
          onContextMenu={(e) => e.preventDefault()}
        />
        {overlay && (
          <div className="rdp-overlay">
            <div className="rdp-overlay-box">
              {view.lines.map((l, i) => (
                <div key={i} className="rdp-overlay-line">
                  {l}
                </div>
              ))}
              {view.error ? (
                <div className="rdp-overlay-error">{view.error}</div>
              ) : (
                view.exitReason && <div className="rdp-overlay-exit">[session terminée — {view.exitReason}]</div>
              )}
              {ended && (
                <button type="button" className="btn btn-sm btn-primary" onClick={() => controller.current?.reconnectNow()}>
                  Reconnecter
                </button>
              )}
            </div>
          </div>
        )}
      </div>
      <div className="rdp-bar">
        <span className="rdp-hint">
          {focused ? "Clavier et souris capturés" : "Cliquer pour capturer clavier/souris"}
          {mac.current && " · ⌘ agit comme Ctrl (⌘ seul : touche Windows)"}
        </span>
        <button
          type="button"
          className="btn btn-xs btn-ghost"
          title="Ctrl+Alt+Suppr, gestionnaire des tâches, verrouiller, redémarrer…"
          disabled={!view?.live}
          onClick={(e) => setMenu(e.currentTarget.getBoundingClientRect())}
        >
          Actions ▾
        </button>
        {isWindowsShell() && connection && (
          <button
            type="button"
            className="btn btn-xs btn-ghost"
            onClick={() =>
              getBackend()
                .launchSession(session.connectionId)
                .then(
                  () => useAppStore.getState().pushToast("Session mstsc lancée en secours"),
                  (err) => useAppStore.getState().pushToast(errorText(err, "Lancement impossible")),
                )
            }
          >
            Ouvrir via mstsc (secours)
          </button>
        )}
      </div>
      {menu && (
        <ActionsMenu
          anchor={menu}
          onClose={() => setMenu(null)}
          onKeys={(keys) => keySequence(keyChord(keys))}
          onAction={setConfirm}
        />
      )}
      {confirm && (
        <ConfirmDialog
          title={confirm.title}
          message={windowsActionMessage(confirm)}
          confirmLabel={windowsActionConfirmLabel(confirm)}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const action = confirm;
            setConfirm(null);
            canvas.current?.focus();
            controller.current?.runWindowsAction(action, () => canvas.current?.focus());
          }}
        />
      )}
    </div>
  );
}

type MenuProps = {
  anchor: DOMRect;
  onClose(): void;
  onKeys(keys: string[]): void;
  onAction(action: WindowsAction): void;
};

/** Opens upwards: its bottom 8 px above the button, its left at the button's, inside the window. */
function ActionsMenu({ anchor, onClose, onKeys, onAction }: MenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x: anchor.left, y: anchor.top, ready: false });
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const r = ref.current?.getBoundingClientRect();
    if (!r) return;
    const p = clampMenuPosition(anchor.left, anchor.top - 8 - r.height, r.width, r.height, window.innerWidth, window.innerHeight);
    setPos({ ...p, ready: true });
  }, [anchor]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close.current);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close.current);
    };
  }, []);

  const item = (label: string, run: () => void, danger = false) => (
    <button
      key={label}
      type="button"
      role="menuitem"
      className={"context-menu-item" + (danger ? " danger" : "")}
      onClick={() => {
        close.current();
        run();
      }}
    >
      <span className="context-menu-label">{label}</span>
    </button>
  );

  return (
    <div
      ref={ref}
      className="context-menu rdp-actions-menu"
      role="menu"
      style={{ left: pos.x, top: pos.y, visibility: pos.ready ? "visible" : "hidden" }}
    >
      {KEY_ACTIONS.map((a) => item(a.label, () => onKeys(a.keys)))}
      <div className="context-menu-sep" role="separator" />
      {WINDOWS_ACTIONS.map((a) => item(a.label, () => onAction(a), true))}
    </div>
  );
}
