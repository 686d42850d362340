import { Fragment, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { MenuState } from "./menuTypes";
import "./components.css";

export type { MenuItem, MenuState } from "./menuTypes";

const MARGIN = 8;

/** Keeps a box of the given size inside the window, MARGIN px from every edge. */
export function clampMenuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return {
    x: Math.max(MARGIN, Math.min(x, winW - w - MARGIN)),
    y: Math.max(MARGIN, Math.min(y, winH - h - MARGIN)),
  };
}

export function ContextMenu({ menu, onClose }: { menu: MenuState; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x: menu.x, y: menu.y });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(clampMenuPosition(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [menu.x, menu.y, menu.items.length]);

  useEffect(() => {
    const close = () => closeRef.current();
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, []);

  return createPortal(
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: pos.x, top: pos.y }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {menu.items.map((item, i) => (
        <Fragment key={i}>
          {item.separatorBefore && i > 0 && <div className="context-menu-sep" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={"context-menu-item" + (item.danger ? " danger" : "")}
            onClick={() => {
              closeRef.current();
              item.onSelect();
            }}
          >
            <span className="context-menu-label">{item.label}</span>
            {item.hint && <span className="context-menu-hint">{item.hint}</span>}
          </button>
        </Fragment>
      ))}
    </div>,
    document.body,
  );
}
