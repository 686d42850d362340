// The connection library: selection and filters, and the edits of connections and folders.
import * as edits from "../core/recordEdits";
import { newConnection, newId, nowIso } from "../core/vaultDoc";
import type { StoreContext } from "./storeContext";
import type { LibraryActions } from "./types";

export function librarySlice({ set, get, edit }: StoreContext): LibraryActions {
  return {
    setSearch: (search) => set({ search }),
    selectFolder: (selectedFolderId) => set({ selectedFolderId, activeSessionId: null }),
    toggleTag: (tag) =>
      set((s) => ({
        tagFilters: s.tagFilters.includes(tag) ? s.tagFilters.filter((t) => t !== tag) : [...s.tagFilters, tag],
        activeSessionId: null,
      })),
    selectConnection: (selectedConnectionId) => set({ selectedConnectionId }),
    setDndFolderTarget: (value) => {
      if (get().dndFolderTarget !== value) set({ dndFolderTarget: value });
    },
    setQuickOpen: (quickOpen) => set({ quickOpen }),
    setTabDrag: (tabDrag) => set({ tabDrag }),
    setWindowFullscreen: (windowFullscreen) => set({ windowFullscreen }),

    addConnection(folderId) {
      if (!get().vault) return null;
      const c = newConnection({ name: "Nouvelle connexion", host: "", port: 3389, protocol: "rdp", folderId });
      edit((v) => edits.addConnection(v, c));
      set({ selectedConnectionId: c.id, activeSessionId: null });
      return c.id;
    },

    updateConnection(id, fields) {
      edit((v) => edits.updateConnection(v, id, fields, nowIso()));
    },

    deleteConnection(id) {
      get().deleteConnections([id]);
    },

    deleteConnections(ids) {
      const vault = get().vault;
      if (!vault) return;
      const idSet = new Set(ids);
      const removed = vault.connections.filter((c) => idSet.has(c.id));
      if (removed.length === 0) return;
      const removedHistories = (vault.history ?? []).filter((h) => idSet.has(h.connectionId));
      edit((v) => edits.removeConnections(v, idSet));
      if (get().selectedConnectionId && idSet.has(get().selectedConnectionId!)) set({ selectedConnectionId: null });
      const message = removed.length === 1 ? `« ${removed[0].name} » supprimée` : `${removed.length} connexions supprimées`;
      get().pushToast(message, "Annuler", () => {
        const current = get().vault;
        if (!current) return;
        const back = edits.restoreConnections(current, removed, removedHistories, nowIso());
        if (back.restored.length === 0) return;
        edit(() => back.vault);
        if (removed.length === 1) set({ selectedConnectionId: back.restored[0].id });
      });
    },

    moveConnections(ids, folderId) {
      const now = nowIso();
      edit((v) => edits.moveConnections(v, ids, folderId, now));
    },

    editConnections(ids, change) {
      const now = nowIso();
      edit((v) => edits.editConnections(v, ids, change, now));
    },

    setDetectedOs(id, value) {
      edit((v) => edits.setDetectedOs(v, id, value));
    },

    addFolder(name, parentId) {
      if (!get().vault) return null;
      const id = newId();
      edit((v) => edits.addFolder(v, { id, name: name.trim() || "Nouveau dossier", parentId, modifiedAt: nowIso() }));
      set({ selectedFolderId: id, activeSessionId: null });
      return id;
    },

    renameFolder(id, name) {
      edit((v) => edits.renameFolder(v, id, name, nowIso()));
    },

    setFolderColor(id, color) {
      edit((v) => edits.setFolderColor(v, id, color, nowIso()));
    },

    deleteFolder(id) {
      const vault = get().vault;
      if (!vault || !vault.folders.some((f) => f.id === id)) return;
      const gone = edits.removeFolder(vault, id);
      edit(() => gone.vault);
      const s = get();
      set({
        selectedFolderId: s.selectedFolderId && gone.folderIds.has(s.selectedFolderId) ? null : s.selectedFolderId,
        selectedConnectionId:
          s.selectedConnectionId && gone.connectionIds.has(s.selectedConnectionId) ? null : s.selectedConnectionId,
      });
    },
  };
}
