// The vault document as the front end holds and edits it (JSON with camelCase keys; private
// keys always empty on this side).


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
