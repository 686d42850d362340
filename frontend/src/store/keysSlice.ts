// SSH keys of the vault, command snippets and per-connection command history.
import * as edits from "../core/recordEdits";
import { addHistoryEntry, clearHistoryGroup, markHistoryRemoved, newId, nowIso } from "../core/vaultDoc";
import type { StoreContext } from "./storeContext";
import type { KeysActions } from "./types";

export function keysSlice({ get, edit }: StoreContext): KeysActions {
  return {
    renameSshKey(id, name) {
      edit((v) => edits.renameSshKey(v, id, name, nowIso()));
    },
    deleteSshKey(id) {
      const now = nowIso();
      edit((v) => edits.deleteSshKey(v, id, now));
    },
    applyKeyToConnections(ids, keyId) {
      const now = nowIso();
      edit((v) => edits.applyKeyToConnections(v, ids, keyId, now));
    },
    applyPasswordToConnection(id) {
      const now = nowIso();
      edit((v) => edits.applyPasswordToConnection(v, id, now));
    },

    addSnippet(name, command) {
      const snippet = edits.newSnippet(newId(), name, command, nowIso());
      edit((v) => edits.addSnippet(v, snippet));
    },
    updateSnippet(id, fields) {
      edit((v) => edits.updateSnippet(v, id, fields, nowIso()));
    },
    deleteSnippet(id) {
      const snippet = (get().vault?.snippets ?? []).find((x) => x.id === id);
      if (!snippet) return;
      edit((v) => edits.removeSnippet(v, id));
      get().pushToast(`Commande « ${snippet.name} » supprimée`, "Annuler", () => {
        const current = get().vault;
        if (!current || (current.snippets ?? []).some((x) => x.id === id)) return;
        edit((v) => edits.addSnippet(v, { ...snippet, modifiedAt: nowIso() }));
      });
    },

    recordCommand(connectionId, command) {
      edit((v) => ({ ...v, history: addHistoryEntry(v.history, connectionId, command, nowIso()) }));
    },
    removeHistoryEntry(connectionId, command) {
      edit((v) => ({ ...v, history: markHistoryRemoved(v.history, connectionId, command, nowIso()) }));
    },
    clearHistory(connectionId) {
      edit((v) => ({ ...v, history: clearHistoryGroup(v.history, connectionId, nowIso()) }));
    },
  };
}
