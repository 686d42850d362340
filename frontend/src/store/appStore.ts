// The front end's single state container and the only editor of the vault document.

import { create } from "zustand";
import { getBackend, isDesktopShell } from "../api/backend";
import type {
  AgentLink,
  CommandHistory,
  Connection,
  NetboxConfig,
  Protocol,
  SyncEvent,
  SyncStatus,
  VaultPayload,
  VaultSettings,
} from "../api/types";
import { cachedDeviceId } from "../api/deviceId";
import { applyAgentOperations, importAgentSuggestions, namesToResolve, type Resolved } from "../core/agentEdits";
import { hasSavesInFlight, runPendingSaves, savesSettled, trackSave } from "./pendingSaves";
import {
  addHistoryEntry,
  clearHistoryGroup,
  errorText,
  folderSubtree,
  isTerminalProtocol,
  markHistoryRemoved,
  newConnection,
  newId,
  nowIso,
  recordUsage,
  vaultContentKey,
} from "../core/vaultDoc";

export type SessionStatus = "connecting" | "connected" | "closed" | "error";

export interface OpenSession {
  id: string;
  connectionId: string;
  title: string;
  protocol: Protocol;
  host: string;
  port: number;
  status: SessionStatus;
  username?: string;
}

export interface Toast {
  id: string;
  message: string;
  actionLabel?: string;
  onAction?: () => void;
}

export interface SplitView {
  left: string;
  right: string;
}

export const TOAST_MS = 7000;
export const REFRESH_MS = 60_000;
export const WRONG_PASSWORD_CORE = "mot de passe maître invalide ou données corrompues";
export const WRONG_PASSWORD_TEXT = "Mot de passe incorrect";

export interface AppState {
  locked: boolean;
  unlocking: boolean;
  unlockError: string | null;
  vaultPath: string | null;
  vault: VaultPayload | null;
  vaultRevision: number;
  selectedFolderId: string | null;
  selectedConnectionId: string | null;
  dndFolderTarget: string | null;
  tagFilters: string[];
  search: string;
  sessions: OpenSession[];
  activeSessionId: string | null;
  toasts: Toast[];
  syncStatus: SyncStatus | null;
  keysManagerOpen: boolean;
  deployTargets: string[] | null;
  netboxTarget: { folderId: string | null } | null;
  agentDeployTarget: string | null;
  agentBulk: unknown | null;
  bulkEditTargets: string[] | null;
  windowFullscreen: boolean;
  split: SplitView | null;
  inputLinked: boolean;
  tabDrag: unknown | null;
  quickOpen: boolean;
  ombixAgents: Record<string, AgentLink>;
  ombixAvailable: boolean;
  reachability: Record<string, boolean>;
}

export interface AppActions {
  // vault lifecycle
  unlock(path: string, password: string): Promise<void>;
  biometricUnlock(path: string): Promise<void>;
  createVault(path: string, password: string): Promise<void>;
  lock(): void;
  applyRemoteVault(vault: VaultPayload, revision: number): void;
  /** Stamps, stores and saves a new document: the one way to edit the vault. */
  editVault(change: (vault: VaultPayload) => VaultPayload): void;
  saveVaultDocument(): void;

  // library selection and filters
  setSearch(text: string): void;
  selectFolder(id: string | null): void;
  toggleTag(tag: string): void;
  selectConnection(id: string | null): void;
  setDndFolderTarget(value: string | null): void;
  setQuickOpen(on: boolean): void;
  setTabDrag(value: unknown | null): void;
  setWindowFullscreen(on: boolean): void;

  // connections and folders
  addConnection(folderId: string | null): string | null;
  updateConnection(id: string, fields: Partial<Connection>): void;
  deleteConnection(id: string): void;
  deleteConnections(ids: string[]): void;
  moveConnections(ids: string[], folderId: string | null): void;
  editConnections(ids: string[], edit: { addTags?: string[]; removeTags?: string[]; folderId?: string | null }): void;
  setDetectedOs(id: string, value: string): void;
  addFolder(name: string, parentId: string | null): string | null;
  renameFolder(id: string, name: string): void;
  setFolderColor(id: string, color?: string | null): void;
  deleteFolder(id: string): void;

  // sessions
  openConnectionSession(connectionId: string): Promise<void>;
  openConnectionSessions(ids: string[]): Promise<void>;
  closeSession(id: string): void;
  setActiveSession(id: string | null): void;
  setSessionStatus(id: string, status: SessionStatus): void;
  cycleSession(direction: 1 | -1): void;
  showSideBySide(a: string, b: string): void;
  openConnectionsSideBySide(a: string, b: string): Promise<void>;
  closeSplit(): void;
  toggleInputLink(): void;

  // settings
  setAutoLockMinutes(n: number): void;
  setTheme(value: string): void;
  setTerminalTheme(id: string): void;
  setTerminalFontSize(n: number): void;
  setAutoReconnect(on: boolean): void;
  setConnectionSort(value: string): void;
  setNetboxConfig(config: NetboxConfig | null): void;
  setSyncConfig(config: { enabled: boolean; url: string; username: string; password: string }): void;

  // keys, snippets, history
  renameSshKey(id: string, name: string): void;
  deleteSshKey(id: string): void;
  applyKeyToConnections(ids: string[], keyId: string): void;
  applyPasswordToConnection(id: string): void;
  addSnippet(name: string, command: string): void;
  updateSnippet(id: string, fields: { name: string; command: string }): void;
  deleteSnippet(id: string): void;
  recordCommand(connectionId: string, command: string): void;
  removeHistoryEntry(connectionId: string, command: string): void;
  clearHistory(connectionId: string): void;

  // dialogs
  setKeysManagerOpen(on: boolean): void;
  openKeyDeploy(ids: string[]): void;
  closeKeyDeploy(): void;
  openNetboxSync(folderId: string | null): void;
  closeNetboxSync(): void;
  openAgentDeploy(connectionId: string): void;
  closeAgentDeploy(): void;
  openAgentBulk(value: unknown): void;
  closeAgentBulk(): void;
  openBulkEdit(ids: string[]): void;
  closeBulkEdit(): void;

  // sync, agents, reachability, toasts
  refreshSyncStatus(): Promise<void>;
  testSync(url: string, username: string, password: string): Promise<unknown>;
  syncNow(): Promise<unknown>;
  refreshReachability(): Promise<void>;
  refreshOmbixAgents(): Promise<void>;
  pushToast(message: string, actionLabel?: string, onAction?: () => void): string;
  dismissToast(id: string): void;
}

export type AppStore = AppState & AppActions;

const lockedState = (): Omit<AppState, "windowFullscreen" | "unlocking"> => ({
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
  keysManagerOpen: false,
  deployTargets: null,
  netboxTarget: null,
  agentDeployTarget: null,
  agentBulk: null,
  bulkEditTargets: null,
  split: null,
  inputLinked: false,
  tabDrag: null,
  quickOpen: false,
  ombixAgents: {},
  ombixAvailable: false,
  reachability: {},
});

function initialState(): AppState {
  return { ...lockedState(), unlocking: false, windowFullscreen: false };
}

function touchVault(vault: VaultPayload): VaultPayload {
  return { ...vault, meta: { ...vault.meta, modifiedAt: nowIso() } };
}

function mapConnections(
  vault: VaultPayload,
  ids: ReadonlySet<string>,
  change: (c: Connection) => Connection,
): { vault: VaultPayload; changed: boolean } {
  let changed = false;
  const connections = vault.connections.map((c) => {
    if (!ids.has(c.id)) return c;
    const next = change(c);
    if (next !== c) changed = true;
    return next;
  });
  return { vault: changed ? { ...vault, connections } : vault, changed };
}

function withoutKeys<T extends object>(obj: T, keys: string[]): T {
  const copy = { ...obj } as Record<string, unknown>;
  for (const k of keys) delete copy[k];
  return copy as T;
}

export function createAppStore() {
  // Beside the state: the pending remote vault, the refresh timers, the running probe.
  let pendingRemote: { vault: VaultPayload; revision: number } | null = null;
  let timers: ReturnType<typeof setInterval>[] = [];
  // One probe at a time, across lock and unlock: a probe from before the last lock keeps the
  // slot until it settles, its answer is dropped, and the probe asked for meanwhile runs then.
  let lockCount = 0;
  let probe: { lockCount: number } | null = null;
  let probeAgain = false;
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

  const stopTimers = () => {
    for (const t of timers) clearInterval(t);
    timers = [];
  };

  const store = create<AppStore>()((set, get) => {
    const api = () => getBackend();

    const edit = (change: (vault: VaultPayload) => VaultPayload) => {
      const vault = get().vault;
      if (!vault) return;
      const next = change(vault);
      if (next === vault) return;
      set({ vault: touchVault(next) });
      get().saveVaultDocument();
    };

    const editSettings = (fields: Partial<VaultSettings>) =>
      edit((v) => ({ ...v, settings: { ...v.settings, ...fields } }));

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
      const pending = pendingRemote;
      pendingRemote = null;
      if (pending && pending.revision > 0) get().applyRemoteVault(pending.vault, pending.revision);
      const s = get();
      void s.refreshSyncStatus();
      void s.refreshOmbixAgents();
      void s.refreshReachability();
      stopTimers();
      timers = [
        setInterval(() => void get().refreshOmbixAgents(), REFRESH_MS),
        setInterval(() => void get().refreshReachability(), REFRESH_MS),
      ];
    };

    const startUnlock = () => {
      pendingRemote = null;
      set({ unlocking: true, unlockError: null });
    };

    const findSession = (connectionId: string) => get().sessions.find((s) => s.connectionId === connectionId);

    const resolve = async (names: string[]): Promise<Resolved> => {
      if (names.length === 0) return {};
      try {
        return (await api().resolveHosts(names)) ?? {};
      } catch {
        return {};
      }
    };
    const usable = () => !get().locked && get().vault !== null;

    // Claimed items are ours from here on: a failure loses them, the next refresh starts again.
    const importSuggestions = async () => {
      try {
        const suggestions = await api().ombixClaimSuggestions();
        if (!Array.isArray(suggestions) || suggestions.length === 0 || !usable()) return;
        const extra = suggestions
          .map((x) => (x.host ?? "").trim().toLowerCase())
          .filter((h) => h !== "" && !/^[\d.:]+$/.test(h));
        const names = [...new Set([...namesToResolve(get().vault!, []), ...extra])];
        const resolved = await resolve(names);
        if (!usable()) return;
        const r = importAgentSuggestions(get().vault!, suggestions, resolved);
        if (r.added > 0) {
          edit(() => r.vault);
          get().pushToast(
            `Ombix a ajouté ${r.added} connexion${r.added > 1 ? "s" : ""} dans « homelab » (identifiants à compléter)`,
          );
        }
      } catch {
        // ignored
      }
    };

    const applyOperations = async () => {
      try {
        const operations = await api().ombixClaimOperations();
        if (!Array.isArray(operations) || operations.length === 0 || !usable()) return;
        const resolved = await resolve(namesToResolve(get().vault!, operations));
        if (!usable()) return;
        const r = applyAgentOperations(get().vault!, operations, resolved);
        if (r.changed) {
          edit(() => r.vault);
          const sel = get().selectedConnectionId;
          if (sel && r.removedIds.includes(sel)) set({ selectedConnectionId: null });
        }
        get().pushToast("Ombix : " + r.results.map((x) => x.summary).join(" · "));
        api()
          .ombixReportOperations(r.results)
          .catch(() => {});
      } catch {
        // ignored
      }
    };

    return {
      ...initialState(),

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
        pendingRemote = null;
        lockCount += 1;
        stopTimers();
        for (const t of toastTimers.values()) clearTimeout(t);
        toastTimers.clear();
        const lockCore = () => void api().lockVault().catch(() => {});
        // A new unlock started meanwhile owns the core's vault: do not lock it.
        if (hasSavesInFlight()) void savesSettled().then(() => get().locked && !get().unlocking && lockCore());
        else lockCore();
        set({ ...lockedState(), unlocking: false });
      },

      applyRemoteVault(vault, revision) {
        const s = get();
        if (s.locked) {
          if (s.unlocking) pendingRemote = { vault, revision };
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
        trackSave(api().saveVault(vault, vaultRevision))
          .catch((e) => {
            if (get().locked) return;
            const text = errorText(e, "");
            get().pushToast("Échec de l'enregistrement de la base" + (text ? ` — ${text}` : ""));
          });
      },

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
        edit((v) => ({ ...v, connections: [...v.connections, c] }));
        set({ selectedConnectionId: c.id, activeSessionId: null });
        return c.id;
      },

      updateConnection(id, fields) {
        edit((v) => mapConnections(v, new Set([id]), (c) => ({ ...c, ...fields, modifiedAt: nowIso() })).vault);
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
        edit((v) => ({
          ...v,
          connections: v.connections.filter((c) => !idSet.has(c.id)),
          history: (v.history ?? []).filter((h) => !idSet.has(h.connectionId)),
        }));
        if (get().selectedConnectionId && idSet.has(get().selectedConnectionId!)) set({ selectedConnectionId: null });
        const message =
          removed.length === 1 ? `« ${removed[0].name} » supprimée` : `${removed.length} connexions supprimées`;
        get().pushToast(message, "Annuler", () => {
          const current = get().vault;
          if (!current) return;
          const present = new Set(current.connections.map((c) => c.id));
          const back = removed.filter((c) => !present.has(c.id));
          if (back.length === 0) return;
          const backIds = new Set(back.map((c) => c.id));
          const now = nowIso();
          const histories: CommandHistory[] = (current.history ?? []).filter((h) => !backIds.has(h.connectionId));
          edit((v) => ({
            ...v,
            connections: [...v.connections, ...back.map((c) => ({ ...c, modifiedAt: now }))],
            history: [...histories, ...removedHistories.filter((h) => backIds.has(h.connectionId))],
          }));
          if (removed.length === 1) set({ selectedConnectionId: back[0].id });
        });
      },

      moveConnections(ids, folderId) {
        const now = nowIso();
        edit(
          (v) =>
            mapConnections(v, new Set(ids), (c) => ((c.folderId ?? null) === folderId ? c : { ...c, folderId, modifiedAt: now }))
              .vault,
        );
      },

      editConnections(ids, { addTags = [], removeTags = [], folderId }) {
        const now = nowIso();
        const remove = new Set(removeTags.map((t) => t.toLowerCase()));
        const add: string[] = [];
        for (const raw of addTags) {
          const t = raw.trim();
          if (t && !add.some((a) => a.toLowerCase() === t.toLowerCase())) add.push(t);
        }
        edit(
          (v) =>
            mapConnections(v, new Set(ids), (c) => {
              const kept = c.tags.filter((t) => !remove.has(t.toLowerCase()));
              const tags = [...kept, ...add.filter((t) => !kept.some((k) => k.toLowerCase() === t.toLowerCase()))];
              const nextFolder = folderId === undefined ? (c.folderId ?? null) : folderId;
              const tagsChanged = tags.length !== c.tags.length || tags.some((t, i) => t !== c.tags[i]);
              if (!tagsChanged && nextFolder === (c.folderId ?? null)) return c;
              return { ...c, tags, folderId: nextFolder, modifiedAt: now };
            }).vault,
        );
      },

      setDetectedOs(id, value) {
        edit((v) => mapConnections(v, new Set([id]), (c) => (c.osDetected === value ? c : { ...c, osDetected: value })).vault);
      },

      addFolder(name, parentId) {
        if (!get().vault) return null;
        const id = newId();
        edit((v) => ({
          ...v,
          folders: [...v.folders, { id, name: name.trim() || "Nouveau dossier", parentId, modifiedAt: nowIso() }],
        }));
        set({ selectedFolderId: id, activeSessionId: null });
        return id;
      },

      renameFolder(id, name) {
        const n = name.trim();
        edit((v) => {
          const f = v.folders.find((x) => x.id === id);
          if (!f || !n || f.name === n) return v;
          return { ...v, folders: v.folders.map((x) => (x.id === id ? { ...x, name: n, modifiedAt: nowIso() } : x)) };
        });
      },

      setFolderColor(id, color) {
        edit((v) => {
          const f = v.folders.find((x) => x.id === id);
          if (!f || (f.color ?? null) === (color || null)) return v;
          const next = color ? { ...f, color } : withoutKeys(f, ["color"]);
          return { ...v, folders: v.folders.map((x) => (x.id === id ? { ...next, modifiedAt: nowIso() } : x)) };
        });
      },

      deleteFolder(id) {
        const vault = get().vault;
        if (!vault || !vault.folders.some((f) => f.id === id)) return;
        const ids = folderSubtree(vault.folders, id);
        const gone = new Set(vault.connections.filter((c) => c.folderId && ids.has(c.folderId)).map((c) => c.id));
        edit((v) => ({
          ...v,
          folders: v.folders.filter((f) => !ids.has(f.id)),
          connections: v.connections.filter((c) => !gone.has(c.id)),
          history: (v.history ?? []).filter((h) => !gone.has(h.connectionId)),
        }));
        const s = get();
        set({
          selectedFolderId: s.selectedFolderId && ids.has(s.selectedFolderId) ? null : s.selectedFolderId,
          selectedConnectionId: s.selectedConnectionId && gone.has(s.selectedConnectionId) ? null : s.selectedConnectionId,
        });
      },

      async openConnectionSession(connectionId) {
        const vault = get().vault;
        const c = vault?.connections.find((x) => x.id === connectionId);
        if (!vault || !c) return;
        const existing = findSession(connectionId);
        if (existing) {
          set({ activeSessionId: existing.id });
          return;
        }
        const session: OpenSession = {
          id: newId(),
          connectionId,
          title: c.name,
          protocol: c.protocol,
          host: c.host,
          port: c.port,
          status: c.protocol === "serial" ? "connected" : "connecting",
          ...(c.username ? { username: c.username } : {}),
        };
        set((s) => ({ sessions: [...s.sessions, session], activeSessionId: session.id }));
        const deviceId = await cachedDeviceId();
        if (get().locked) return;
        const now = nowIso();
        // Counting a use does not change the record's modifiedAt.
        edit((v) => mapConnections(v, new Set([connectionId]), (x) => recordUsage(x, deviceId, now)).vault);
      },

      async openConnectionSessions(ids) {
        for (const id of ids) await get().openConnectionSession(id);
      },

      closeSession(id) {
        const s = get();
        if (!s.sessions.some((x) => x.id === id)) return;
        const sessions = s.sessions.filter((x) => x.id !== id);
        let partner: string | null = null;
        let split = s.split;
        let inputLinked = s.inputLinked;
        if (split && (split.left === id || split.right === id)) {
          partner = split.left === id ? split.right : split.left;
          split = null;
          inputLinked = false;
        }
        let active = s.activeSessionId;
        if (active === id) {
          if (partner && sessions.some((x) => x.id === partner)) active = partner;
          else active = sessions.length > 0 ? sessions[sessions.length - 1].id : null;
        }
        set({ sessions, split, inputLinked, activeSessionId: active });
      },

      setActiveSession: (activeSessionId) => set({ activeSessionId }),
      setSessionStatus: (id, status) =>
        set((s) => ({ sessions: s.sessions.map((x) => (x.id === id && x.status !== status ? { ...x, status } : x)) })),

      cycleSession(direction) {
        const { sessions, activeSessionId } = get();
        const n = sessions.length;
        if (n === 0) return;
        let i = sessions.findIndex((x) => x.id === activeSessionId);
        if (i < 0) i = direction === 1 ? -1 : 0;
        set({ activeSessionId: sessions[(i + direction + n) % n].id });
      },

      showSideBySide(a, b) {
        const s = get();
        if (a === b) return;
        const sa = s.sessions.find((x) => x.id === a);
        const sb = s.sessions.find((x) => x.id === b);
        if (!sa || !sb || !isTerminalProtocol(sa.protocol) || !isTerminalProtocol(sb.protocol)) return;
        const same = s.split !== null && s.split.left === a && s.split.right === b;
        set({ split: { left: a, right: b }, activeSessionId: a, inputLinked: same ? s.inputLinked : false });
      },

      async openConnectionsSideBySide(a, b) {
        await get().openConnectionSession(a);
        await get().openConnectionSession(b);
        const sa = findSession(a);
        const sb = findSession(b);
        if (sa && sb) get().showSideBySide(sa.id, sb.id);
      },

      closeSplit: () => set({ split: null, inputLinked: false }),
      toggleInputLink() {
        const { split, activeSessionId, inputLinked } = get();
        if (!split || (activeSessionId !== split.left && activeSessionId !== split.right)) return;
        set({ inputLinked: !inputLinked });
      },

      setAutoLockMinutes: (autoLockMinutes) => editSettings({ autoLockMinutes }),
      setTheme: (theme) => editSettings({ theme }),
      setTerminalTheme: (terminalTheme) => editSettings({ terminalTheme }),
      setTerminalFontSize: (terminalFontSize) => editSettings({ terminalFontSize }),
      setAutoReconnect: (autoReconnect) => editSettings({ autoReconnect }),
      setConnectionSort: (connectionSort) => editSettings({ connectionSort }),
      setNetboxConfig: (config) =>
        editSettings({
          netbox: config
            ? { url: config.url.trim(), token: config.token.trim(), tag: config.tag.trim(), insecureTls: config.insecureTls }
            : null,
        }),
      setSyncConfig: ({ enabled, url, username, password }) =>
        editSettings({ sync: { enabled, url: url.trim(), username: username.trim(), vaultId: "default", password } }),

      renameSshKey(id, name) {
        const n = name.trim();
        edit((v) => {
          const k = (v.sshKeys ?? []).find((x) => x.id === id);
          if (!k || !n || k.name === n) return v;
          return { ...v, sshKeys: (v.sshKeys ?? []).map((x) => (x.id === id ? { ...x, name: n, modifiedAt: nowIso() } : x)) };
        });
      },

      deleteSshKey(id) {
        const now = nowIso();
        edit((v) => {
          if (!(v.sshKeys ?? []).some((k) => k.id === id)) return v;
          const users = new Set(v.connections.filter((c) => c.keyId === id).map((c) => c.id));
          const next = mapConnections(v, users, (c) => ({ ...withoutKeys(c, ["authMethod", "keyId"]), modifiedAt: now })).vault;
          return { ...next, sshKeys: (v.sshKeys ?? []).filter((k) => k.id !== id) };
        });
      },

      applyKeyToConnections(ids, keyId) {
        const now = nowIso();
        edit(
          (v) =>
            mapConnections(v, new Set(ids), (c) => ({
              ...withoutKeys(c, ["keyPath"]),
              authMethod: "key",
              keyId,
              modifiedAt: now,
            })).vault,
        );
      },

      applyPasswordToConnection(id) {
        const now = nowIso();
        edit(
          (v) =>
            mapConnections(v, new Set([id]), (c) => ({
              ...withoutKeys(c, ["authMethod", "keyId", "keyPath"]),
              modifiedAt: now,
            })).vault,
        );
      },

      addSnippet(name, command) {
        const now = nowIso();
        const n = name.trim() || Array.from(command.trim()).slice(0, 48).join("");
        edit((v) => ({
          ...v,
          snippets: [...(v.snippets ?? []), { id: newId(), name: n, command, createdAt: now, modifiedAt: now }],
        }));
      },

      updateSnippet(id, { name, command }) {
        edit((v) => ({
          ...v,
          snippets: (v.snippets ?? []).map((x) =>
            x.id === id ? { ...x, name: name.trim() || x.name, command, modifiedAt: nowIso() } : x,
          ),
        }));
      },

      deleteSnippet(id) {
        const snippet = (get().vault?.snippets ?? []).find((x) => x.id === id);
        if (!snippet) return;
        edit((v) => ({ ...v, snippets: (v.snippets ?? []).filter((x) => x.id !== id) }));
        get().pushToast(`Commande « ${snippet.name} » supprimée`, "Annuler", () => {
          const current = get().vault;
          if (!current || (current.snippets ?? []).some((x) => x.id === id)) return;
          edit((v) => ({ ...v, snippets: [...(v.snippets ?? []), { ...snippet, modifiedAt: nowIso() }] }));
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

      setKeysManagerOpen: (keysManagerOpen) => set({ keysManagerOpen }),
      openKeyDeploy: (deployTargets) => set({ deployTargets }),
      closeKeyDeploy: () => set({ deployTargets: null }),
      openNetboxSync: (folderId) => set({ netboxTarget: { folderId } }),
      closeNetboxSync: () => set({ netboxTarget: null }),
      openAgentDeploy: (agentDeployTarget) => set({ agentDeployTarget }),
      closeAgentDeploy: () => set({ agentDeployTarget: null }),
      openAgentBulk: (agentBulk) => set({ agentBulk }),
      closeAgentBulk: () => set({ agentBulk: null }),
      openBulkEdit: (bulkEditTargets) => set({ bulkEditTargets }),
      closeBulkEdit: () => set({ bulkEditTargets: null }),

      async refreshSyncStatus() {
        try {
          const status = await api().syncStatus();
          if (!get().locked) set({ syncStatus: status });
        } catch {
          // background refresh: the next one tries again
        }
      },

      testSync: (url, username, password) => api().syncTest(url, username, password),
      syncNow: () => api().syncNow(),

      async refreshReachability() {
        const s = get();
        if (!s.vault || s.locked) return;
        if (probe) {
          if (probe.lockCount !== lockCount) probeAgain = true;
          return;
        }
        const targets = s.vault.connections
          .filter((c) => c.protocol !== "serial" && c.host.trim() !== "" && c.port >= 1 && c.port <= 65535)
          .map((c) => ({ id: c.id, host: c.host.trim(), port: c.port }));
        if (targets.length === 0) return;
        const mine = { lockCount };
        probe = mine;
        try {
          const answer = await api().probeHosts(targets);
          if (mine.lockCount === lockCount && !get().locked) set({ reachability: { ...answer } });
        } catch {
          // ignored: the next probe comes in a minute
        } finally {
          if (probe === mine) probe = null;
          if (probeAgain && !probe) {
            probeAgain = false;
            void get().refreshReachability();
          }
        }
      },

      async refreshOmbixAgents() {
        if (get().locked) return;
        let links: AgentLink[];
        try {
          links = await api().ombixAgents();
        } catch {
          if (!get().locked) set({ ombixAgents: {}, ombixAvailable: false });
          return;
        }
        if (get().locked) return;
        const map: Record<string, AgentLink> = {};
        for (const l of links) map[l.connectionId] = l;
        set({ ombixAgents: map, ombixAvailable: true });
        await importSuggestions();
        await applyOperations();
      },

      pushToast(message, actionLabel, onAction) {
        const id = newId();
        const toast: Toast = { id, message, ...(actionLabel && onAction ? { actionLabel, onAction } : {}) };
        set((s) => ({ toasts: [...s.toasts, toast] }));
        toastTimers.set(
          id,
          setTimeout(() => get().dismissToast(id), TOAST_MS),
        );
        return id;
      },

      dismissToast(id) {
        const t = toastTimers.get(id);
        if (t !== undefined) clearTimeout(t);
        toastTimers.delete(id);
        set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
      },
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
      pendingRemote = null;
      lockCount += 1;
      probe = null;
      probeAgain = false;
      stopTimers();
      for (const t of toastTimers.values()) clearTimeout(t);
      toastTimers.clear();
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
