// The front end's single state container and the only editor of the vault document, composed
// of one slice per concern (each in its own file, the shared pieces in storeContext.ts). A new
// slice: its state and actions in types.ts, its file here, and one line in the list below.

import { create } from "zustand";
import { getBackend, isDesktopShell } from "../api/backend";
import type { SyncEvent, SyncStatus, VaultPayload } from "../api/types";
import { touchVault } from "../core/recordEdits";
import { nowIso } from "../core/vaultDoc";
import { backgroundSlice } from "./backgroundSlice";
import { dialogSlice } from "./dialogSlice";
import { keysSlice } from "./keysSlice";
import { librarySlice } from "./librarySlice";
import { sessionsSlice } from "./sessionsSlice";
import { settingsSlice } from "./settingsSlice";
import { clearToastTimers, initialState, newRuntime, stopTimers, type StoreContext } from "./storeContext";
import { toastSlice } from "./toastSlice";
import type { AppStore } from "./types";
import { vaultSlice } from "./vaultSlice";

export type * from "./types";
export { REFRESH_MS, TOAST_MS } from "./storeContext";
export { WRONG_PASSWORD_CORE, WRONG_PASSWORD_TEXT } from "./vaultSlice";
export { dialogOf } from "./dialogSlice";

export function createAppStore() {
  const runtime = newRuntime();

  const store = create<AppStore>()((set, get) => {
    const ctx: StoreContext = {
      set,
      get,
      api: () => getBackend(),
      edit(change: (vault: VaultPayload) => VaultPayload) {
        const vault = get().vault;
        if (!vault) return;
        const next = change(vault);
        if (next === vault) return;
        set({ vault: touchVault(next, nowIso()) });
        get().saveVaultDocument();
      },
      runtime,
    };
    return {
      ...initialState(),
      ...vaultSlice(ctx),
      ...librarySlice(ctx),
      ...sessionsSlice(ctx),
      ...settingsSlice(ctx),
      ...keysSlice(ctx),
      ...dialogSlice(ctx),
      ...backgroundSlice(ctx),
      ...toastSlice(ctx),
    };
  });

  const handleSyncEvent = (event: SyncEvent) => {
    if (!event || typeof event !== "object") return;
    if (event.kind === "applied") {
      store.getState().applyRemoteVault(event.vault, Number(event.revision));
      return;
    }
    if (store.getState().locked) return;
    const e = event as SyncStatus;
    store.setState({
      syncStatus: {
        enabled: Boolean(e.enabled),
        connected: Boolean(e.connected),
        ...(e.lastSync !== undefined ? { lastSync: e.lastSync } : {}),
        ...(e.lastError !== undefined ? { lastError: e.lastError } : {}),
      },
    });
  };

  return {
    store,
    handleSyncEvent,
    /** Tests only: back to the state of a fresh page. */
    reset() {
      runtime.pendingRemote = null;
      runtime.lockCount += 1;
      runtime.probe = null;
      runtime.probeAgain = false;
      stopTimers(runtime);
      clearToastTimers(runtime);
      store.setState(initialState());
    },
  };
}

const app = createAppStore();

/** The page's one store (a zustand hook: `useAppStore(selector)`, `.getState()`, `.setState()`). */
export const useAppStore = app.store;
export const handleSyncEvent = app.handleSyncEvent;
export const resetAppStore = app.reset;

let subscribedBridge: unknown = null;
/** Subscribes the store to "sync://event" for the life of the page; again only if the bridge changed. */
export function subscribeStoreToSync(): void {
  if (!isDesktopShell() || subscribedBridge === window.__HZ_BRIDGE__) return;
  subscribedBridge = window.__HZ_BRIDGE__;
  void getBackend().subscribeSync(handleSyncEvent);
}

subscribeStoreToSync();
