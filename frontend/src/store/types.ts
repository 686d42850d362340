// The store's state and actions, slice by slice; `AppStore` is all of them together.
import type {
  AgentLink,
  Connection,
  NetboxConfig,
  Protocol,
  SyncStatus,
  VaultPayload,
} from "../api/types";
import type { BulkEdit } from "../core/recordEdits";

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

/** The one dialog of the main layout that is open, with what it works on. */
export type AppDialog =
  | { kind: "keysManager" }
  | { kind: "keyDeploy"; connectionIds: string[] }
  | { kind: "netboxSync"; folderId: string | null }
  | { kind: "agentDeploy"; connectionId: string }
  | { kind: "agentBulk"; value: unknown }
  | { kind: "bulkEdit"; connectionIds: string[] };

export interface VaultState {
  locked: boolean;
  unlocking: boolean;
  unlockError: string | null;
  vaultPath: string | null;
  vault: VaultPayload | null;
  vaultRevision: number;
}
export interface VaultActions {
  unlock(path: string, password: string): Promise<void>;
  biometricUnlock(path: string): Promise<void>;
  createVault(path: string, password: string): Promise<void>;
  lock(): void;
  applyRemoteVault(vault: VaultPayload, revision: number): void;
  /** Stamps, stores and saves a new document: the one way to edit the vault. */
  editVault(change: (vault: VaultPayload) => VaultPayload): void;
  saveVaultDocument(): void;
}

export interface LibraryState {
  selectedFolderId: string | null;
  selectedConnectionId: string | null;
  dndFolderTarget: string | null;
  tagFilters: string[];
  search: string;
  quickOpen: boolean;
  tabDrag: unknown | null;
  windowFullscreen: boolean;
}
export interface LibraryActions {
  setSearch(text: string): void;
  selectFolder(id: string | null): void;
  toggleTag(tag: string): void;
  selectConnection(id: string | null): void;
  setDndFolderTarget(value: string | null): void;
  setQuickOpen(on: boolean): void;
  setTabDrag(value: unknown | null): void;
  setWindowFullscreen(on: boolean): void;

  addConnection(folderId: string | null): string | null;
  updateConnection(id: string, fields: Partial<Connection>): void;
  deleteConnection(id: string): void;
  deleteConnections(ids: string[]): void;
  moveConnections(ids: string[], folderId: string | null): void;
  editConnections(ids: string[], edit: BulkEdit): void;
  setDetectedOs(id: string, value: string): void;
  addFolder(name: string, parentId: string | null): string | null;
  renameFolder(id: string, name: string): void;
  setFolderColor(id: string, color?: string | null): void;
  deleteFolder(id: string): void;
}

export interface SessionsState {
  sessions: OpenSession[];
  activeSessionId: string | null;
  split: SplitView | null;
  inputLinked: boolean;
}
export interface SessionsActions {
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
}

export interface SettingsActions {
  setAutoLockMinutes(n: number): void;
  setTheme(value: string): void;
  setTerminalTheme(id: string): void;
  setTerminalFontSize(n: number): void;
  setAutoReconnect(on: boolean): void;
  setConnectionSort(value: string): void;
  setNetboxConfig(config: NetboxConfig | null): void;
  setSyncConfig(config: { enabled: boolean; url: string; username: string; password: string }): void;
}

export interface KeysActions {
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
}

export interface DialogState {
  dialog: AppDialog | null;
}
/** Each open replaces the open dialog; each close closes only its own kind. */
export interface DialogActions {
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
}

export interface BackgroundState {
  syncStatus: SyncStatus | null;
  ombixAgents: Record<string, AgentLink>;
  ombixAvailable: boolean;
  reachability: Record<string, boolean>;
}
export interface BackgroundActions {
  refreshSyncStatus(): Promise<void>;
  testSync(url: string, username: string, password: string): Promise<unknown>;
  syncNow(): Promise<unknown>;
  refreshReachability(): Promise<void>;
  refreshOmbixAgents(): Promise<void>;
}

export interface ToastState {
  toasts: Toast[];
}
export interface ToastActions {
  pushToast(message: string, actionLabel?: string, onAction?: () => void): string;
  dismissToast(id: string): void;
}

export type AppState = VaultState & LibraryState & SessionsState & DialogState & BackgroundState & ToastState;
export type AppActions = VaultActions &
  LibraryActions &
  SessionsActions &
  SettingsActions &
  KeysActions &
  DialogActions &
  BackgroundActions &
  ToastActions;
export type AppStore = AppState & AppActions;
