// Vault lifecycle: unlock, creation, lock, documents from the core, and the save after each edit.
import { errorText, vaultContentKey } from "../core/vaultDoc";
import { hasSavesInFlight, runPendingSaves, savesSettled, trackSave } from "./pendingSaves";
import { clearToastTimers, lockedState, REFRESH_MS, stopTimers, type StoreContext } from "./storeContext";
import type { VaultActions } from "./types";
import type { VaultPayload } from "../api/types";

export const WRONG_PASSWORD_CORE = "mot de passe maître invalide ou données corrompues";
export const WRONG_PASSWORD_TEXT = "Mot de passe incorrect";

export function vaultSlice({ set, get, api, edit, runtime }: StoreContext): VaultActions {
  const enterUnlocked = (path: string, vault: VaultPayload) => {
    set({
      locked: false,
      unlocking: false,
      unlockError: null,
      vaultPath: path,
      vault,
      vaultRevision: 0,
      selectedFolderId: null,
      selectedConnectionId: null,
      tagFilters: [],
      search: "",
      sessions: [],
      activeSessionId: null,
      split: null,
      inputLinked: false,
      tabDrag: null,
      quickOpen: false,
      syncStatus: null,
      reachability: {},
    });
    const pending = runtime.pendingRemote;
    runtime.pendingRemote = null;
    if (pending && pending.revision > 0) get().applyRemoteVault(pending.vault, pending.revision);
    const s = get();
    void s.refreshSyncStatus();
    void s.refreshOmbixAgents();
    void s.refreshReachability();
    stopTimers(runtime);
    runtime.timers = [
      setInterval(() => void get().refreshOmbixAgents(), REFRESH_MS),
      setInterval(() => void get().refreshReachability(), REFRESH_MS),
    ];
  };

  const startUnlock = () => {
    runtime.pendingRemote = null;
    set({ unlocking: true, unlockError: null });
  };

  return {
    async unlock(path, password) {
      startUnlock();
      try {
        const vault = await api().unlockVault(path, password);
        enterUnlocked(path, vault);
      } catch (e) {
        // Only the core's wrong-password text means a wrong password; any other
        // failure (moved, truncated, unsupported file) is shown as the core words it.
        const text = errorText(e, WRONG_PASSWORD_TEXT);
        set({ unlocking: false, unlockError: text === WRONG_PASSWORD_CORE ? WRONG_PASSWORD_TEXT : text });
      }
    },

    async biometricUnlock(path) {
      startUnlock();
      try {
        const vault = await api().biometricUnlock(path);
        enterUnlocked(path, vault);
      } catch (e) {
        set({ unlocking: false, unlockError: errorText(e, "Échec du déverrouillage biométrique") });
      }
    },

    async createVault(path, password) {
      startUnlock();
      try {
        const vault = await api().createVault(path, password);
        enterUnlocked(path, vault);
      } catch (e) {
        set({ unlocking: false });
        throw e;
      }
    },

    lock() {
      // Saves held back by views go first, and the core locks only after they are answered.
      runPendingSaves();
      runtime.pendingRemote = null;
      runtime.lockCount += 1;
      stopTimers(runtime);
      clearToastTimers(runtime);
      const lockCore = () => void api().lockVault().catch(() => {});
      // A new unlock started meanwhile owns the core's vault: do not lock it.
      if (hasSavesInFlight()) void savesSettled().then(() => get().locked && !get().unlocking && lockCore());
      else lockCore();
      set({ ...lockedState(), unlocking: false });
    },

    applyRemoteVault(vault, revision) {
      const s = get();
      if (s.locked) {
        if (s.unlocking) runtime.pendingRemote = { vault, revision };
        return;
      }
      if (revision < s.vaultRevision) return;
      const before = s.vault;
      set({ vault, vaultRevision: revision });
      if (before && vaultContentKey(before) !== vaultContentKey(vault)) {
        get().pushToast("Coffre mis à jour depuis le serveur");
      }
    },

    editVault(change) {
      edit(change);
    },

    saveVaultDocument() {
      const { vault, vaultRevision } = get();
      if (!vault) return;
      trackSave(api().saveVault(vault, vaultRevision)).catch((e) => {
        if (get().locked) return;
        const text = errorText(e, "");
        get().pushToast("Échec de l'enregistrement de la base" + (text ? ` — ${text}` : ""));
      });
    },
  };
}
