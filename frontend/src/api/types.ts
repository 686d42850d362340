// Records exchanged with the core, as JSON with camelCase keys.

export type Protocol = "ssh" | "rdp" | "serial";
export type OsKind = "windows" | "linux" | "auto" | "custom";
export type RdpSecurity = "auto" | "nla" | "tls";

export interface VaultMeta {
  name: string;
  createdAt: string;
  modifiedAt: string;
}

export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  color?: string;
  modifiedAt?: string;
}

export interface DisplaySettings {
  resolution: string;
  customWidth?: number;
  customHeight?: number;
  colorDepth: number;
  fps?: number;
}

export interface Redirections {
  clipboard: boolean;
  printers: boolean;
  drives: boolean;
  drivePath?: string;
}

export interface Connection {
  id: string;
  name: string;
  host: string;
  port: number;
  protocol: Protocol;
  username: string;
  password: string;
  authMethod?: string;
  keyPath?: string;
  keyId?: string;
  folderId: string | null;
  tags: string[];
  os: OsKind | string;
  display: DisplaySettings;
  redirections: Redirections;
  notes: string;
  createdAt: string;
  modifiedAt: string;
  rdpSecurity?: RdpSecurity;
  usageCount?: number;
  lastUsedAt?: string;
  usageByDevice?: Record<string, number>;
  terminalTheme?: string;
  osIcon?: string;
  osDetected?: string;
}

export interface SyncConfig {
  enabled: boolean;
  url: string;
  username: string;
  vaultId: string;
  password: string;
}

export interface NetboxConfig {
  url: string;
  token: string;
  tag: string;
  insecureTls: boolean;
}

export interface VaultSettings {
  autoLockMinutes: number;
  theme: string;
  sync?: SyncConfig;
  autoReconnect?: boolean;
  connectionSort?: string;
  terminalTheme?: string;
  terminalFontSize?: number;
  netbox?: NetboxConfig | null;
}

export interface Tombstone {
  id: string;
  deletedAt: string;
  [key: string]: unknown;
}

export interface Snippet {
  id: string;
  name: string;
  command: string;
  createdAt: string;
  modifiedAt: string;
}

export interface HistoryEntry {
  command: string;
  at: string;
}

export interface CommandHistory {
  connectionId: string;
  entries: HistoryEntry[];
  removed?: HistoryEntry[];
  clearedAt?: string;
}

export interface VaultSshKey {
  id: string;
  name: string;
  algorithm: string;
  publicKey: string;
  fingerprint: string;
  comment: string;
  privateKey: string;
  createdAt: string;
  modifiedAt: string;
}

export interface VaultPayload {
  meta: VaultMeta;
  folders: Folder[];
  connections: Connection[];
  settings: VaultSettings;
  deleted: Tombstone[];
  snippets?: Snippet[];
  history?: CommandHistory[];
  sshKeys?: VaultSshKey[];
}

export interface VaultStartup {
  path: string | null;
  exists: boolean;
}

export interface BiometricStatus {
  supported: boolean;
  enrolled: boolean;
  method: string | null;
}

export interface LaunchedSession {
  id: string;
  connectionId: string;
  title: string;
  protocol: "rdp";
  host: string;
  port: number;
  username?: string;
  rdpParams?: unknown;
}

// SSH, keys, probing

export interface LocalSshKey {
  name: string;
  path: string;
  keyType?: string;
  fingerprint: string;
  comment: string;
  encrypted: boolean;
}

export interface KeyDeployResult {
  added: boolean;
  verified: boolean;
  verifyError?: string;
}

export interface RemoteAuthorizedKey {
  algorithm: string;
  body: string;
  fingerprint: string;
  comment: string;
  vaultKeyId?: string;
  usedByConnection: boolean;
}

export interface SshOpenOptions {
  connectionId: string;
  cols?: number;
  rows?: number;
}

export interface SshHandlers {
  onStatus?: (phase: string, detail: string | undefined) => void;
  onOutput?: (bytes: Uint8Array) => void;
  onExit?: (code: number | null, reason: string, retryable: boolean) => void;
}

export interface SshOpenResult {
  sessionId: string;
}

export interface HostInfo {
  hostname?: string;
  osId?: string;
  osName?: string;
  ips: string[];
  uptimeSecs?: number;
  load?: (number | null)[];
  cpus?: number;
  cpuTotal?: number;
  cpuIdle?: number;
  memTotal?: number;
  memAvailable?: number;
  diskTotal?: number;
  diskUsed?: number;
  cpuPercent?: number;
  diskLabel?: string;
}

export interface ProbeTarget {
  id: string;
  host: string;
  port: number;
}

// SFTP

export interface SftpOpenResult {
  sessionId: string;
  home: string;
}

export interface SftpEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink: boolean;
  size: number;
  modified: number | null;
}

export interface TransferProgress {
  transferred: number;
  total: number;
  file?: string;
  filesDone?: number;
  filesTotal?: number;
}

// RDP

export interface RdpOpenOptions {
  connectionId: string;
  width: number;
  height: number;
  scale?: number;
}

export interface RdpHandlers {
  onStatus?: (phase: string, detail: string | undefined) => void;
  onMeta?: (width: number, height: number) => void;
  /** Paints one decoded frame batch; may throw, the batch is acknowledged anyway. */
  onFrames?: (bytes: Uint8Array, seq: number) => void;
  onError?: (message: string) => void;
  onNotice?: (message: string) => void;
  onExit?: (reason: string, retryable: boolean) => void;
}

export interface RdpOpenResult {
  sessionId: string;
  width: number;
  height: number;
}

export type RdpInputEvent =
  | { type: "mouseMove"; x: number; y: number }
  | { type: "mouseButton"; button: number; pressed: boolean }
  | { type: "wheel"; deltaX?: number; deltaY: number; x: number; y: number }
  | { type: "key"; scancode: number; extended: boolean; pressed: boolean }
  | { type: "unicode"; char: string; pressed: boolean };

// Synchronisation

export interface SyncStatus {
  enabled: boolean;
  connected: boolean;
  lastSync?: string;
  lastError?: string;
}

export type SyncEvent =
  | { kind: "applied"; vault: VaultPayload; revision: number }
  | ({ kind: "status" } & SyncStatus);

// NetBox

export interface NetboxItem {
  names: string[];
  hosts: string[];
  address?: string;
  action: "create" | "update" | "unchanged" | "skip" | "error";
  detail: string;
  url?: string;
}

export interface NetboxSyncReport {
  applied: boolean;
  items: NetboxItem[];
  notes: string[];
}

// Agent

export interface AgentLink {
  connectionId: string;
  machineId: string;
  machineName: string;
  status: string;
}

export interface AgentHostInfo {
  status: string;
  machineName: string;
  info: HostInfo | null;
}

export interface AgentProgress {
  step: string;
  state: "running" | "done" | "error";
  detail?: string;
}

export interface DeployRequest {
  connectionId: string;
  name: string;
  role: string | null;
  kind: "native" | "docker";
  sudoPassword: string | null;
  useStoredPassword: boolean;
  grantDocker: boolean;
}

export interface UpdateRequest {
  connectionId: string;
  sudoPassword: string | null;
  useStoredPassword: boolean;
}

export interface DeployResult {
  machineId: string;
  online: boolean;
  hostname?: string;
  logs?: string;
  needs?: "docker_group" | "sudo_password";
  needsPassword: boolean;
}

export interface UpdateResult {
  kind?: "native" | "docker";
  online?: boolean;
  needs?: string;
  needsPassword: boolean;
}

export interface OmbixSettings {
  inventory: boolean;
}

export interface AgentSuggestion {
  host: string;
  name?: string;
  port: number;
  protocol: string;
  os?: string;
  tags?: string[];
  notes?: string;
  [key: string]: unknown;
}

export interface AgentOperation {
  id: string;
  type: string;
  params: { folder?: string; hosts?: string[]; tags?: string[] };
}

export interface AgentOperationResult {
  id: string;
  ok: boolean;
  summary: string;
  details: string[];
}

export interface WindowsEnrollment {
  machineId: string;
  command: string;
}

export interface MachineStatus {
  status: string;
  hostname: string;
  os: string;
}

// Native dialogs of the shell

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}
