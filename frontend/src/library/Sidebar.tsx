import { useMemo, useState, type MouseEvent } from "react";
import { Bot, ChevronRight, Folder as FolderIcon, KeyRound, Lock, Moon, Plus, Settings, Sun } from "lucide-react";
import { useAppStore } from "../store/appStore";
import { countByFolder, countInSubtree, folderTree, tagCounts } from "../core/vaultDoc";
import { ContextMenu } from "../components/ContextMenu";
import type { MenuState } from "../components/menuTypes";
import { NameDialog } from "../components/NameDialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FolderColorDialog } from "../components/FolderColorDialog";
import { visibleFolderRows } from "./folderRows";
import { deleteFolderMessage } from "../core/folderRules";
import { syncStateText, syncToneWord } from "./syncState";
import { useResolvedTheme } from "../theme/themeResolution";
import { SidebarLogo } from "./SidebarLogo";
import { sidebarPanels } from "./sidebarPanels";
import "./sidebar.css";

type FolderDialog =
  | { kind: "new"; parentId: string | null }
  | { kind: "rename"; id: string; name: string }
  | { kind: "color"; id: string; name: string; color: string | undefined };

export function Sidebar() {
  const vault = useAppStore((s) => s.vault);
  const syncStatus = useAppStore((s) => s.syncStatus);
  const selectedFolderId = useAppStore((s) => s.selectedFolderId);
  const tagFilters = useAppStore((s) => s.tagFilters);
  const dndTarget = useAppStore((s) => s.dndFolderTarget);
  const resolvedTheme = useResolvedTheme();
  const actions = useAppStore.getState;

  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dialog, setDialog] = useState<FolderDialog | null>(null);
  const [toDelete, setToDelete] = useState<{ id: string; name: string } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [chatOpen, setChatOpen] = useState(false);

  const folders = vault?.folders;
  const connections = vault?.connections;
  const rows = useMemo(() => (folders ? visibleFolderRows(folderTree(folders), collapsed) : []), [folders, collapsed]);
  const counts = useMemo(() => countByFolder(connections ?? []), [connections]);
  const tags = useMemo(() => tagCounts(connections ?? []), [connections]);

  if (!vault) return null;

  const sync = syncStateText(Boolean(vault.settings?.sync?.enabled), syncStatus);
  const dark = resolvedTheme !== "light";
  const vaultName = vault.meta?.name ?? "";

  const toggleCollapsed = (id: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const folderMenu = (e: MouseEvent, id: string, name: string, color: string | undefined) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: "Nouvelle connexion ici", onSelect: () => actions().addConnection(id) },
        { label: "Nouveau sous-dossier", onSelect: () => setDialog({ kind: "new", parentId: id }) },
        { label: "Synchroniser vers NetBox…", separatorBefore: true, onSelect: () => actions().openNetboxSync(id) },
        { label: "Renommer", separatorBefore: true, onSelect: () => setDialog({ kind: "rename", id, name }) },
        { label: "Couleur…", onSelect: () => setDialog({ kind: "color", id, name, color }) },
        { label: "Supprimer le dossier et son contenu", danger: true, onSelect: () => setToDelete({ id, name }) },
      ],
    });
  };

  const areaMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: "Nouvelle connexion", onSelect: () => actions().addConnection(null) },
        { label: "Nouveau dossier", onSelect: () => setDialog({ kind: "new", parentId: null }) },
        { label: "Synchroniser tout vers NetBox…", separatorBefore: true, onSelect: () => actions().openNetboxSync(null) },
      ],
    });
  };

  const { SettingsDialog, AssistantChat } = sidebarPanels.filled;

  return (
    <aside className="sidebar">
      <div className="sidebar-header">
        <SidebarLogo />
      </div>
      <div className="sidebar-scroll" onContextMenu={areaMenu}>
        <div
          className={
            "folder-row folder-root" +
            (selectedFolderId === null ? " active" : "") +
            (dndTarget === "root" ? " drop-target" : "")
          }
          data-folder-drop="root"
          style={{ paddingLeft: 10 }}
        >
          <button type="button" className="folder-label" onClick={() => actions().selectFolder(null)}>
            <span className="folder-name">Toutes les connexions</span>
          </button>
          <span className="folder-count">{vault.connections.length}</span>
        </div>
        <div className="sidebar-section-title">
          <span>Dossiers</span>
          <button
            type="button"
            className="sidebar-add"
            title="Nouveau dossier"
            aria-label="Nouveau dossier"
            onClick={() => setDialog({ kind: "new", parentId: null })}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
        {rows.map(({ folder, depth, hasChildren }) => {
          const open = !collapsed.has(folder.id);
          const count = counts.get(folder.id) ?? 0;
          return (
            <div
              key={folder.id}
              className={
                "folder-row" +
                (selectedFolderId === folder.id ? " active" : "") +
                (dndTarget === folder.id ? " drop-target" : "")
              }
              data-folder-drop={folder.id}
              style={{ paddingLeft: 10 + 16 * depth }}
              onContextMenu={(e) => folderMenu(e, folder.id, folder.name, folder.color)}
            >
              {hasChildren ? (
                <button
                  type="button"
                  className={"folder-chevron" + (open ? " open" : "")}
                  aria-label={(open ? "Replier " : "Déplier ") + folder.name}
                  aria-expanded={open}
                  onClick={() => toggleCollapsed(folder.id)}
                >
                  <ChevronRight size={14} aria-hidden="true" />
                </button>
              ) : (
                <span className="folder-chevron-spacer" />
              )}
              <button type="button" className="folder-label" onClick={() => actions().selectFolder(folder.id)}>
                <FolderIcon
                  size={16}
                  aria-hidden="true"
                  className="folder-icon"
                  style={folder.color ? { color: folder.color } : undefined}
                />
                <span className="folder-name">{folder.name}</span>
              </button>
              {count > 0 && <span className="folder-count">{count}</span>}
              <button
                type="button"
                className="folder-add"
                title="Nouveau sous-dossier"
                aria-label={`Nouveau sous-dossier dans ${folder.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setDialog({ kind: "new", parentId: folder.id });
                }}
              >
                <Plus size={13} aria-hidden="true" />
              </button>
            </div>
          );
        })}
        {tags.length > 0 && (
          <>
            <div className="sidebar-section-title">
              <span>Étiquettes</span>
            </div>
            <div className="tag-cloud">
              {tags.map(({ tag, count }) => (
                <button
                  key={tag}
                  type="button"
                  className={"tag-chip" + (tagFilters.includes(tag) ? " active" : "")}
                  aria-pressed={tagFilters.includes(tag)}
                  onClick={() => actions().toggleTag(tag)}
                >
                  <span>{tag}</span>
                  <span className="tag-count">{count}</span>
                </button>
              ))}
            </div>
          </>
        )}
      </div>
      <div className="sidebar-footer">
        <button
          type="button"
          className={`vault-status sync-${sync.tone}`}
          title={`${vaultName} — ${sync.text}`}
          aria-label={`${sync.text} (ouvrir les paramètres)`}
          onClick={() => setSettingsOpen(true)}
        >
          <span className="vault-status-dot" aria-hidden="true" />
          <span className="vault-status-name">{vaultName}</span>
          <span className="vault-status-word">{syncToneWord(sync.tone)}</span>
        </button>
        <div className="sidebar-tools">
          <button type="button" className="btn-icon" aria-label="Paramètres" title="Paramètres" onClick={() => setSettingsOpen(true)}>
            <Settings size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="btn-icon"
            aria-label="Halvex Ombix"
            title="Ombix — IA d'exploitation du homelab"
            onClick={() => setChatOpen(true)}
          >
            <Bot size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="btn-icon"
            aria-label="Clés SSH"
            title="Clés SSH"
            onClick={() => actions().setKeysManagerOpen(true)}
          >
            <KeyRound size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="btn-icon"
            aria-label={dark ? "Passer en thème clair" : "Passer en thème sombre"}
            title={dark ? "Thème clair" : "Thème sombre"}
            onClick={() => actions().setTheme(dark ? "light" : "dark")}
          >
            {dark ? <Sun size={16} aria-hidden="true" /> : <Moon size={16} aria-hidden="true" />}
          </button>
          <button type="button" className="btn-icon" aria-label="Verrouiller" title="Verrouiller" onClick={() => actions().lock()}>
            <Lock size={16} aria-hidden="true" />
          </button>
        </div>
      </div>

      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} />}
      {dialog?.kind === "new" && (
        <NameDialog
          title="Nouveau dossier"
          label="Nom du dossier"
          initial="Nouveau dossier"
          confirmLabel="Créer"
          onCancel={() => setDialog(null)}
          onConfirm={(name) => {
            setDialog(null);
            actions().addFolder(name, dialog.parentId);
          }}
        />
      )}
      {dialog?.kind === "rename" && (
        <NameDialog
          title="Renommer le dossier"
          label="Nom du dossier"
          initial={dialog.name}
          confirmLabel="Renommer"
          onCancel={() => setDialog(null)}
          onConfirm={(name) => {
            setDialog(null);
            actions().renameFolder(dialog.id, name);
          }}
        />
      )}
      {dialog?.kind === "color" && (
        <FolderColorDialog
          name={dialog.name}
          current={dialog.color}
          onCancel={() => setDialog(null)}
          onPick={(color) => {
            setDialog(null);
            actions().setFolderColor(dialog.id, color);
          }}
        />
      )}
      {toDelete && (
        <ConfirmDialog
          title="Supprimer le dossier ?"
          message={deleteFolderMessage(toDelete.name, countInSubtree(vault.folders, vault.connections, toDelete.id))}
          confirmLabel="Supprimer"
          onCancel={() => setToDelete(null)}
          onConfirm={() => {
            setToDelete(null);
            actions().deleteFolder(toDelete.id);
          }}
        />
      )}
      {settingsOpen && SettingsDialog && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
      {chatOpen && AssistantChat && <AssistantChat onClose={() => setChatOpen(false)} />}
    </aside>
  );
}
