import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { Database, Folder as FolderIcon, Plus, Trash2 } from "lucide-react";
import type { AgentLink, Connection, Folder } from "../api/types";
import { useAppStore } from "../store/appStore";
import { endpointLabel, filterConnections, folderPath, frCompare } from "../core/vaultDoc";
import { isMacPlatform } from "../terminal/platform";
import { ContextMenu } from "../components/ContextMenu";
import type { MenuItem, MenuState } from "../components/menuTypes";
import { OsTile } from "../os/OsTile";
import { ProtocolBadge } from "../os/ProtocolBadge";
import { connectionOsIcon } from "../os/osIcons";
import { bulkMenuItems, type BulkActions } from "./bulkMenu";
import {
  beyondThreshold,
  clickRow,
  emptySelection,
  lassoSelection,
  rectFromPoints,
  targetIds,
  type Box,
  type SelectionState,
} from "../core/selection";
import "./connectionList.css";

const ROW_PAGE = 100;

interface Lasso {
  x0: number;
  y0: number;
  base: ReadonlySet<string>;
  rect: Box | null;
}

interface Drag {
  x0: number;
  y0: number;
  ids: string[];
  label: string;
  offset: { x: number; y: number };
  width: number;
  active: boolean;
  zone: string | null;
}

export function AgentBadge({ link, onDeploy }: { link: AgentLink | undefined; onDeploy: () => void }) {
  if (!link) {
    return (
      <button
        type="button"
        className="conn-ombix none"
        title="Aucun agent Ombix — cliquer pour le déployer"
        aria-label="Déployer l’agent Ombix"
        onClick={(e) => {
          e.stopPropagation();
          onDeploy();
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      />
    );
  }
  const text =
    link.status === "online"
      ? `Agent Ombix en ligne (machine « ${link.machineName} »)`
      : link.status === "pending"
        ? `Agent Ombix inscrit (« ${link.machineName} ») mais jamais connecté`
        : `Agent Ombix déployé mais hors ligne (machine « ${link.machineName} »)`;
  return (
    <span
      className={"conn-ombix " + (link.status === "online" ? "online" : "offline")}
      title={text}
      aria-label={text}
      role="img"
    />
  );
}

function usageTitle(c: Connection): string | undefined {
  const n = c.usageCount ?? 0;
  if (n <= 0) return undefined;
  let t = `${n} ouverture${n > 1 ? "s" : ""} (tous appareils)`;
  if (c.lastUsedAt) {
    const d = new Date(c.lastUsedAt);
    if (!Number.isNaN(d.getTime())) t += ` · dernière le ${d.toLocaleDateString("fr-FR")}`;
  }
  return t;
}

interface RowHandlers {
  click(e: MouseEvent, c: Connection): void;
  open(c: Connection): void;
  key(e: KeyboardEvent, c: Connection): void;
  menu(e: MouseEvent, c: Connection): void;
  remove(c: Connection): void;
  deployAgent(c: Connection): void;
}

interface RowProps {
  c: Connection;
  selected: boolean;
  inMulti: boolean;
  reach: boolean | undefined;
  folder: Folder | undefined;
  folders: Folder[];
  link: AgentLink | undefined;
  ombixAvailable: boolean;
  showUsage: boolean;
  /** Latest handlers, read at event time so that rows need not re-render for them. */
  handlers: { current: RowHandlers };
}

const ConnectionRow = memo(function ConnectionRow({
  c,
  selected,
  inMulti,
  reach,
  folder,
  folders,
  link,
  ombixAvailable,
  showUsage,
  handlers,
}: RowProps) {
  const endpoint = endpointLabel(c.protocol, c.host, c.port);
  const hasSub = Boolean(folder) || (c.tags?.length ?? 0) > 0;
  return (
    <div
      className={"conn-row" + (selected ? " selected" : "")}
      data-conn-id={c.id}
      tabIndex={0}
      onClick={(e) => handlers.current.click(e, c)}
      onDoubleClick={() => handlers.current.open(c)}
      onKeyDown={(e) => handlers.current.key(e, c)}
      onContextMenu={(e) => handlers.current.menu(e, c)}
    >
      <span className="conn-tile">
        <OsTile icon={connectionOsIcon(c)} size={32} />
        {reach !== undefined && (
          <span
            className={"conn-reach " + (reach ? "up" : "down")}
            title={reach ? `En ligne — le port ${c.port} répond` : `Injoignable — le port ${c.port} ne répond pas`}
          />
        )}
      </span>
      <span className="conn-main">
        <span className="conn-name">{c.name}</span>
        {hasSub && (
          <span className="conn-sub">
            {folder && (
              <span className="conn-folder">
                <span className="conn-folder-dot" style={folder.color ? { background: folder.color } : undefined} />
                {folderPath(folders, folder.id)}
              </span>
            )}
            {(c.tags ?? []).map((t, i) => (
              <span key={i} className="conn-tag">
                {t}
              </span>
            ))}
          </span>
        )}
      </span>
      <span className="conn-endpoint" title={endpoint}>
        {endpoint}
      </span>
      <span className="conn-usage" title={usageTitle(c)}>
        {showUsage && (c.usageCount ?? 0) > 0 ? `×${c.usageCount}` : ""}
      </span>
      <ProtocolBadge protocol={c.protocol} />
      <span className="conn-agent">
        {c.protocol !== "serial" && (link || ombixAvailable) && (
          <AgentBadge link={link} onDeploy={() => handlers.current.deployAgent(c)} />
        )}
      </span>
      <button
        type="button"
        className="conn-delete"
        title={inMulti ? "Supprimer la sélection" : "Supprimer la connexion"}
        aria-label={`Supprimer ${c.name}`}
        onClick={(e) => {
          e.stopPropagation();
          handlers.current.remove(c);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <Trash2 size={14} aria-hidden="true" />
      </button>
    </div>
  );
});

export function ConnectionList() {
  const vault = useAppStore((s) => s.vault);
  const selectedFolderId = useAppStore((s) => s.selectedFolderId);
  const tagFilters = useAppStore((s) => s.tagFilters);
  const search = useAppStore((s) => s.search);
  const selectedConnectionId = useAppStore((s) => s.selectedConnectionId);
  const agents = useAppStore((s) => s.ombixAgents);
  const ombixAvailable = useAppStore((s) => s.ombixAvailable);
  const reachability = useAppStore((s) => s.reachability);
  const store = useAppStore.getState;

  const [sel, setSel] = useState<SelectionState>(emptySelection);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [lassoRect, setLassoRect] = useState<Box | null>(null);
  const [ghost, setGhost] = useState<{ label: string; x: number; y: number; width: number } | null>(null);
  const swallowClick = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  const bulkButton = useRef<HTMLButtonElement>(null);

  const sort = vault?.settings?.connectionSort ?? "usage";
  const connections = vault?.connections;
  const folders = vault?.folders;
  const listed = useMemo(
    () =>
      connections && folders
        ? filterConnections(connections, folders, { folderId: selectedFolderId, tags: tagFilters, search, sort })
        : [],
    [connections, folders, selectedFolderId, tagFilters, search, sort],
  );
  const listedIds = useMemo(() => listed.map((c) => c.id), [listed]);
  const foldersById = useMemo(() => new Map((folders ?? []).map((f) => [f.id, f])), [folders]);

  useEffect(() => setSel(emptySelection), [selectedFolderId, search, tagFilters]);

  // Rows are added as the list scrolls, so a keystroke never lays out thousands of them.
  const [limit, setLimit] = useState(ROW_PAGE);
  useEffect(() => setLimit(ROW_PAGE), [selectedFolderId, search, tagFilters, sort]);
  const shown = useMemo(() => (listed.length > limit ? listed.slice(0, limit) : listed), [listed, limit]);
  const rowHandlers = useRef<RowHandlers>(null as unknown as RowHandlers);

  const swallowNextClick = () => {
    swallowClick.current = true;
    // The click that follows a release comes in the same turn; a later one is a real click.
    setTimeout(() => (swallowClick.current = false), 0);
  };
  const takeSwallowed = () => {
    if (!swallowClick.current) return false;
    swallowClick.current = false;
    return true;
  };

  const deleteIds = useCallback((ids: string[]) => {
    if (ids.length === 0) return;
    if (ids.length === 1) store().deleteConnection(ids[0]);
    else store().deleteConnections(ids);
    setSel(emptySelection);
  }, [store]);

  if (!vault) return null;

  const selectedCount = sel.selected.size;
  const multi = selectedCount > 1;
  const netboxConfigured = Boolean(vault.settings?.netbox?.url?.trim());

  const bulkActions: BulkActions = {
    openSessions: (ids) => void store().openConnectionSessions(ids),
    openSideBySide: (a, b) => void store().openConnectionsSideBySide(a, b),
    agentBulk: (action, ids) => store().openAgentBulk({ action, connectionIds: ids }),
    deployKey: (ids) => store().openKeyDeploy(ids),
    bulkEdit: (ids) => store().openBulkEdit(ids),
    deleteIds,
  };
  const bulkItems = () =>
    bulkMenuItems({ listed, connections: vault.connections, selected: sel.selected, agents }, bulkActions);

  const rowMenu = (e: MouseEvent, c: Connection) => {
    e.preventDefault();
    e.stopPropagation();
    if (multi && sel.selected.has(c.id)) {
      setMenu({ x: e.clientX, y: e.clientY, items: bulkItems() });
      return;
    }
    setSel({ selected: new Set([c.id]), anchor: c.id });
    store().selectConnection(c.id);
    const link = agents[c.id];
    const items: MenuItem[] = [{ label: "Ouvrir la session", onSelect: () => void store().openConnectionSession(c.id) }];
    if (c.protocol === "ssh") {
      items.push({ label: "Déployer une clé SSH…", onSelect: () => store().openKeyDeploy([c.id]) });
      if (link) {
        items.push({
          label: "Mettre à jour l’agent Ombix…",
          onSelect: () => store().openAgentBulk({ action: "update", connectionIds: [c.id] }),
        });
      } else {
        items.push({ label: "Déployer l’agent Ombix…", onSelect: () => store().openAgentDeploy(c.id) });
      }
    } else if (c.protocol === "rdp" && !link) {
      items.push({ label: "Déployer l’agent Ombix (Windows)…", onSelect: () => store().openAgentDeploy(c.id) });
    }
    items.push({ label: "Nouvelle connexion", onSelect: () => store().addConnection(selectedFolderId) });
    items.push({ label: "Supprimer", danger: true, separatorBefore: true, onSelect: () => deleteIds([c.id]) });
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const areaMenu = (e: MouseEvent) => {
    e.preventDefault();
    const items: MenuItem[] = [{ label: "Nouvelle connexion", onSelect: () => store().addConnection(selectedFolderId) }];
    if (multi) {
      const bulk = bulkItems();
      bulk[0] = { ...bulk[0], separatorBefore: true };
      items.push(...bulk);
    }
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const onRowClick = (e: MouseEvent, c: Connection) => {
    e.stopPropagation();
    if (takeSwallowed()) return;
    const ctrl = isMacPlatform() ? e.metaKey : e.ctrlKey;
    const r = clickRow(sel, c.id, { shift: e.shiftKey, ctrl }, listedIds);
    setSel(r.state);
    if (r.show) store().selectConnection(r.show);
  };

  const onRowKey = (e: KeyboardEvent, c: Connection) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") {
      e.preventDefault();
      void store().openConnectionSession(c.id);
    } else if (e.key === " ") {
      e.preventDefault();
      setSel({ selected: new Set([c.id]), anchor: c.id });
      store().selectConnection(c.id);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      deleteIds(targetIds(sel.selected, c.id));
    }
  };

  rowHandlers.current = {
    click: onRowClick,
    open: (c) => void store().openConnectionSession(c.id),
    key: onRowKey,
    menu: rowMenu,
    remove: (c) => deleteIds(targetIds(sel.selected, c.id)),
    deployAgent: (c) => store().openAgentDeploy(c.id),
  };

  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, select, input, a")) return;
    const rowEl = target.closest<HTMLElement>("[data-conn-id]");
    if (rowEl) startDrag(e, rowEl);
    else startLasso(e);
  };

  const startLasso = (e: MouseEvent) => {
    const ctrl = isMacPlatform() ? e.metaKey : e.ctrlKey;
    const lasso: Lasso = { x0: e.clientX, y0: e.clientY, base: ctrl ? sel.selected : new Set(), rect: null };
    const move = (ev: globalThis.MouseEvent) => {
      if (!lasso.rect && !beyondThreshold(lasso.x0, lasso.y0, ev.clientX, ev.clientY)) return;
      window.getSelection()?.removeAllRanges();
      lasso.rect = rectFromPoints(lasso.x0, lasso.y0, ev.clientX, ev.clientY);
      const list = listRef.current;
      if (!list) return;
      const lb = list.getBoundingClientRect();
      setLassoRect({
        left: lasso.rect.left - lb.left + list.scrollLeft,
        top: lasso.rect.top - lb.top + list.scrollTop,
        right: lasso.rect.right - lb.left + list.scrollLeft,
        bottom: lasso.rect.bottom - lb.top + list.scrollTop,
      });
      const boxes: [string, Box][] = [];
      for (const el of list.querySelectorAll<HTMLElement>("[data-conn-id]")) {
        boxes.push([el.dataset.connId!, el.getBoundingClientRect()]);
      }
      setSel((s) => ({ selected: lassoSelection(lasso.base, boxes, lasso.rect!), anchor: s.anchor }));
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      if (lasso.rect) {
        swallowNextClick();
        setSel((s) => ({ selected: s.selected, anchor: null }));
      }
      setLassoRect(null);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const startDrag = (e: MouseEvent, rowEl: HTMLElement) => {
    const id = rowEl.dataset.connId!;
    const ids = targetIds(sel.selected, id);
    const conn = vault.connections.find((c) => c.id === id);
    const box = rowEl.getBoundingClientRect();
    const drag: Drag = {
      x0: e.clientX,
      y0: e.clientY,
      ids,
      label: ids.length > 1 ? `${ids.length} connexions` : conn?.name || "Connexion",
      offset: box.width > 0 ? { x: e.clientX - box.left, y: e.clientY - box.top } : { x: 16, y: 16 },
      width: box.width > 0 ? box.width : 240,
      active: false,
      zone: null,
    };
    const zoneAt = (x: number, y: number): string | null =>
      document.elementFromPoint(x, y)?.closest("[data-folder-drop]")?.getAttribute("data-folder-drop") ?? null;
    const move = (ev: globalThis.MouseEvent) => {
      if (!drag.active) {
        if (!beyondThreshold(drag.x0, drag.y0, ev.clientX, ev.clientY)) return;
        drag.active = true;
        document.body.classList.add("dragging-conn");
      }
      window.getSelection()?.removeAllRanges();
      setGhost({ label: drag.label, x: ev.clientX - drag.offset.x, y: ev.clientY - drag.offset.y, width: drag.width });
      const zone = zoneAt(ev.clientX, ev.clientY);
      if (zone !== drag.zone) {
        drag.zone = zone;
        store().setDndFolderTarget(zone);
      }
    };
    const up = (ev: globalThis.MouseEvent) => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      if (drag.active) {
        swallowNextClick();
        const zone = zoneAt(ev.clientX, ev.clientY);
        if (zone) store().moveConnections(drag.ids, zone === "root" ? null : zone);
        document.body.classList.remove("dragging-conn");
        window.getSelection()?.removeAllRanges();
        setGhost(null);
      }
      store().setDndFolderTarget(null);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const title = selectedFolderId === null ? "Toutes les connexions" : folderPath(vault.folders, selectedFolderId);
  const subfolders =
    selectedFolderId !== null && !search.trim() && tagFilters.length === 0
      ? vault.folders.filter((f) => f.parentId === selectedFolderId).sort((a, b) => frCompare(a.name, b.name))
      : [];

  return (
    <section className="conn-list" aria-label="Liste des connexions">
      <header className="conn-list-header">
        <h2 className="conn-list-title">{title}</h2>
        {multi ? (
          <>
            <button
              ref={bulkButton}
              type="button"
              className="btn btn-ghost btn-sm"
              title="Actions sur les connexions sélectionnées"
              onClick={() => {
                const r = bulkButton.current!.getBoundingClientRect();
                setMenu({ x: r.left, y: r.bottom + 4, items: bulkItems() });
              }}
            >
              Actions sur {selectedCount} ▾
            </button>
            <button
              type="button"
              className="btn btn-danger btn-sm"
              title="Supprimer les connexions sélectionnées"
              onClick={() => deleteIds([...sel.selected])}
            >
              <Trash2 size={14} aria-hidden="true" /> Supprimer {selectedCount}
            </button>
          </>
        ) : (
          <span className="conn-list-count">
            {listed.length} connexion{listed.length > 1 ? "s" : ""}
          </span>
        )}
        <span className="conn-list-spacer" />
        <select
          className="select-input conn-sort"
          aria-label="Ordre de la liste"
          title="Ordre de la liste"
          value={sort === "name" ? "name" : "usage"}
          onChange={(e) => store().setConnectionSort(e.target.value)}
        >
          <option value="usage">Les plus utilisées</option>
          <option value="name">Ordre alphabétique</option>
        </select>
        {netboxConfigured && (
          <button
            type="button"
            className="btn-icon"
            aria-label="Synchroniser vers NetBox"
            title={selectedFolderId === null ? "Synchroniser toute la base vers NetBox" : "Synchroniser ce dossier vers NetBox"}
            onClick={() => store().openNetboxSync(selectedFolderId)}
          >
            <Database size={16} aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          className="btn-icon"
          aria-label="Nouvelle connexion"
          title="Nouvelle connexion"
          onClick={() => store().addConnection(selectedFolderId)}
        >
          <Plus size={16} aria-hidden="true" />
        </button>
      </header>
      <div
        ref={listRef}
        className="conn-list-body"
        onMouseDown={onMouseDown}
        onContextMenu={areaMenu}
        onScroll={(e) => {
          const el = e.currentTarget;
          if (limit < listed.length && el.scrollTop + el.clientHeight > el.scrollHeight - 600) setLimit((n) => n + ROW_PAGE);
        }}
        onClick={() => {
          if (takeSwallowed()) return;
          setSel(emptySelection);
        }}
      >
        {listed.length === 0 ? (
          <div className="conn-empty">
            {subfolders.length > 0 ? (
              <>
                <p>Les connexions de ce dossier sont rangées dans ses sous-dossiers.</p>
                <div className="conn-empty-folders">
                  {subfolders.map((f) => (
                    <button key={f.id} type="button" className="btn btn-ghost btn-sm" onClick={() => store().selectFolder(f.id)}>
                      <FolderIcon size={15} aria-hidden="true" style={f.color ? { color: f.color } : undefined} />
                      {f.name}
                    </button>
                  ))}
                </div>
              </>
            ) : (
              <p>Aucune connexion ici.</p>
            )}
            <button type="button" className="btn btn-primary btn-sm" onClick={() => store().addConnection(selectedFolderId)}>
              Nouvelle connexion
            </button>
          </div>
        ) : (
          shown.map((c) => (
            <ConnectionRow
              key={c.id}
              c={c}
              selected={sel.selected.size > 0 ? sel.selected.has(c.id) : c.id === selectedConnectionId}
              inMulti={multi && sel.selected.has(c.id)}
              reach={reachability[c.id]}
              folder={selectedFolderId === null && c.folderId ? foldersById.get(c.folderId) : undefined}
              folders={vault.folders}
              link={agents[c.id]}
              ombixAvailable={ombixAvailable}
              showUsage={sort === "usage"}
              handlers={rowHandlers}
            />
          ))
        )}
        {lassoRect && (
          <div
            className="conn-lasso"
            style={{
              left: lassoRect.left,
              top: lassoRect.top,
              width: lassoRect.right - lassoRect.left,
              height: lassoRect.bottom - lassoRect.top,
            }}
          />
        )}
      </div>
      {ghost &&
        createPortal(
          <div className="conn-drag-ghost" style={{ left: ghost.x, top: ghost.y, width: ghost.width }}>
            {ghost.label}
          </div>,
          document.body,
        )}
      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </section>
  );
}
