// Window behaviours of the main layout: shortcuts and the idle lock.
import { useEffect, useRef } from "react";
import { getBackend } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { isMacPlatform } from "../terminal/platform";
import { markCommandKeyUsed } from "./commandKey";

export const IDLE_CHECK_MS = 5000;

/** Ctrl/Command shortcuts, seen after the focused element had its turn. */
export function useGlobalShortcuts(lock: () => void, toggleInputLink: () => void, openQuickOpen: () => void): void {
  const ref = useRef({ lock, toggleInputLink, openQuickOpen });
  ref.current = { lock, toggleInputLink, openQuickOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      const key = e.key.toLowerCase();
      if (key === "k") {
        e.preventDefault();
        document.getElementById("global-search")?.focus();
      } else if (key === "t" && !e.shiftKey && !e.altKey) {
        e.preventDefault();
        ref.current.openQuickOpen();
      } else if (key === "l" && e.shiftKey) {
        e.preventDefault();
        ref.current.toggleInputLink();
      } else if (key === "l") {
        e.preventDefault();
        ref.current.lock();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** Session cycling and full screen, taken before any element sees the key. */
export function useSessionShortcuts(): void {
  useEffect(() => {
    const mac = isMacPlatform();
    const onKey = (e: KeyboardEvent) => {
      const combo = mac ? e.metaKey && e.altKey && !e.ctrlKey : e.ctrlKey && e.altKey && !e.metaKey;
      if (combo && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        e.stopPropagation();
        markCommandKeyUsed();
        useAppStore.getState().cycleSession(e.key === "ArrowRight" ? 1 : -1);
        return;
      }
      if (!mac && e.key === "F11" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        e.stopPropagation();
        // The store follows when the window reports its new state.
        getBackend()
          .setWindowFullscreen(!useAppStore.getState().windowFullscreen)
          .catch(() => {});
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

/** Calls onIdle once no input came for `minutes`; checked every 5 s. */
export function useIdleLock(minutes: number, onIdle: () => void): void {
  const idle = useRef(onIdle);
  idle.current = onIdle;
  useEffect(() => {
    if (!Number.isFinite(minutes) || minutes <= 0) return;
    let last = Date.now();
    const touch = () => {
      last = Date.now();
    };
    // Capture phase: the terminal stops the propagation of the keys it turns into input.
    const events = ["pointerdown", "pointermove", "keydown", "wheel"] as const;
    for (const ev of events) window.addEventListener(ev, touch, { passive: true, capture: true });
    const limit = minutes * 60_000;
    const timer = setInterval(() => {
      if (Date.now() - last >= limit) idle.current();
    }, IDLE_CHECK_MS);
    return () => {
      clearInterval(timer);
      for (const ev of events) window.removeEventListener(ev, touch, { capture: true });
    };
  }, [minutes]);
}
