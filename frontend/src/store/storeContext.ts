// What every slice of the store shares: the zustand setters, the core, the one edit path of the
// vault, and the bookkeeping that lives beside the state (timers, the running probe).
import type { StoreApi } from "zustand";
import type { BackendApi } from "../api/backend";
import type { VaultPayload } from "../api/types";
import type { AppState, AppStore } from "./types";

export const TOAST_MS = 7000;
export const REFRESH_MS = 60_000;

export interface StoreRuntime {
  pendingRemote: { vault: VaultPayload; revision: number } | null;
  timers: ReturnType<typeof setInterval>[];
  /** Counts locks, so that a probe can tell it was started before the last one. */
  lockCount: number;
  probe: { lockCount: number } | null;
  probeAgain: boolean;
  toastTimers: Map<string, ReturnType<typeof setTimeout>>;
}

export interface StoreContext {
  set: StoreApi<AppStore>["setState"];
  get: () => AppStore;
  api: () => BackendApi;
  /** Stamps, stores and saves the next document; nothing when the change gives the same object. */
  edit(change: (vault: VaultPayload) => VaultPayload): void;
  runtime: StoreRuntime;
}

export function newRuntime(): StoreRuntime {
  return { pendingRemote: null, timers: [], lockCount: 0, probe: null, probeAgain: false, toastTimers: new Map() };
}

export function stopTimers(r: StoreRuntime): void {
  for (const t of r.timers) clearInterval(t);
  r.timers = [];
}

export function clearToastTimers(r: StoreRuntime): void {
  for (const t of r.toastTimers.values()) clearTimeout(t);
  r.toastTimers.clear();
}

/** The state of a locked store, as `lock` leaves it (the window's full-screen flag and `unlocking` apart). */
export const lockedState = (): Omit<AppState, "windowFullscreen" | "unlocking"> => ({
  locked: true,
  unlockError: null,
  vaultPath: null,
  vault: null,
  vaultRevision: 0,
  selectedFolderId: null,
  selectedConnectionId: null,
  dndFolderTarget: null,
  tagFilters: [],
  search: "",
  sessions: [],
  activeSessionId: null,
  toasts: [],
  syncStatus: null,
  dialog: null,
  split: null,
  inputLinked: false,
  tabDrag: null,
  quickOpen: false,
  ombixAgents: {},
  ombixAvailable: false,
  reachability: {},
});

export function initialState(): AppState {
  return { ...lockedState(), unlocking: false, windowFullscreen: false };
}
