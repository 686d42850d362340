import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../store/appStore";
import { endpointLabel, filterConnections, folderPath } from "../core/vaultDoc";
import { fieldProps } from "../components/Modal";
import { OsTile } from "../os/OsTile";
import { ProtocolBadge } from "../os/ProtocolBadge";
import { connectionOsIcon } from "../os/osIcons";
import "./quickOpen.css";

export const QUICK_OPEN_LIMIT = 8;

/** The quick-open palette, shown while the store's flag is set. */
export function QuickOpenDialog() {
  const open = useAppStore((s) => s.quickOpen);
  const hasVault = useAppStore((s) => Boolean(s.vault));
  if (!open || !hasVault) return null;
  return <QuickOpenPalette />;
}

function QuickOpenPalette() {
  const vault = useAppStore((s) => s.vault)!;
  const sessions = useAppStore((s) => s.sessions);
  const store = useAppStore.getState;
  const [text, setText] = useState("");
  const [active, setActive] = useState(0);
  const panel = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const previousFocus = useRef<Element | null>(null);

  const results = useMemo(
    () =>
      filterConnections(vault.connections, vault.folders, { folderId: null, tags: [], search: text, sort: "usage" }).slice(
        0,
        QUICK_OPEN_LIMIT,
      ),
    [vault.connections, vault.folders, text],
  );
  const openIds = useMemo(() => new Set(sessions.map((s) => s.connectionId)), [sessions]);

  useLayoutEffect(() => {
    previousFocus.current = document.activeElement;
    input.current?.focus();
    const inside = panel.current;
    return () => {
      // Runs before the palette leaves the page, so the focus may still be inside it: taken back
      // unless the user moved it elsewhere meanwhile (a click that opened something else).
      const back = previousFocus.current;
      const now = document.activeElement;
      const ours = !now || now === document.body || Boolean(inside && inside.contains(now));
      if (ours && back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (panel.current && !panel.current.contains(e.target as Node)) store().setQuickOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [store]);

  useEffect(() => {
    list.current?.children[active]?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  const openResult = (id: string) => {
    store().setQuickOpen(false);
    void store().openConnectionSession(id);
  };

  return (
    <div className="quick-open-overlay">
      <div ref={panel} className="quick-open" role="dialog" aria-label="Nouvelle connexion">
        <input
          ref={input}
          className="text-input quick-open-input"
          placeholder="Ouvrir une connexion — nom, IP ou étiquette"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setActive((i) => Math.min(i + 1, Math.max(results.length - 1, 0)));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setActive((i) => Math.max(i - 1, 0));
            } else if (e.key === "Enter") {
              e.preventDefault();
              const hit = results[active];
              if (hit) openResult(hit.id);
            } else if (e.key === "Escape") {
              e.preventDefault();
              store().setQuickOpen(false);
            }
          }}
          {...fieldProps}
        />
        {results.length === 0 ? (
          <p className="quick-open-empty">Aucune connexion ne correspond.</p>
        ) : (
          <ul ref={list} className="quick-open-results" role="listbox">
            {results.map((c, i) => {
              const path = folderPath(vault.folders, c.folderId ?? null);
              return (
                <li
                  key={c.id}
                  role="option"
                  aria-selected={i === active}
                  className={"quick-open-item" + (i === active ? " active" : "")}
                  onMouseEnter={() => setActive(i)}
                  onClick={() => openResult(c.id)}
                >
                  <OsTile icon={connectionOsIcon(c)} size={22} />
                  <span className="quick-open-main">
                    <span className="quick-open-name">{c.name}</span>
                    <span className="quick-open-sub">
                      {endpointLabel(c.protocol, c.host, c.port)}
                      {path ? ` · ${path}` : ""}
                    </span>
                  </span>
                  {openIds.has(c.id) && <span className="quick-open-open">déjà ouverte</span>}
                  <ProtocolBadge protocol={c.protocol} />
                </li>
              );
            })}
          </ul>
        )}
        <div className="quick-open-hint">↑ ↓ choisir · Entrée ouvrir · Échap fermer</div>
      </div>
    </div>
  );
}
