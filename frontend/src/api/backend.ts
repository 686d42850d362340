// BackendApi: one typed method per application command; nothing else calls the shell.

import {
  StreamChannel,
  decodeBase64Bytes,
  invokeCommand as invoke,
  isDesktopShell,
  listenEvent,
} from "./transport";
import type {
  AgentHostInfo,
  AgentLink,
  AgentOperation,
  AgentOperationResult,
  AgentProgress,
  AgentSuggestion,
  BiometricStatus,
  DeployRequest,
  DeployResult,
  HostInfo,
  KeyDeployResult,
  LaunchedSession,
  LocalSshKey,
  MachineStatus,
  NetboxSyncReport,
  OmbixSettings,
  OpenDialogOptions,
  ProbeTarget,
  RdpHandlers,
  RdpInputEvent,
  RdpOpenOptions,
  RdpOpenResult,
  RemoteAuthorizedKey,
  SaveDialogOptions,
  SftpEntry,
  SftpOpenResult,
  SshHandlers,
  SshOpenOptions,
  SshOpenResult,
  SyncEvent,
  SyncStatus,
  TransferProgress,
  UpdateRequest,
  UpdateResult,
  VaultPayload,
  VaultSshKey,
  VaultStartup,
  WindowsEnrollment,
} from "./types";

export { StreamChannel, decodeBase64Bytes, isDesktopShell };

const orNull = (s: string | null | undefined): string | null => (s ? s : null);

type SshMessage =
  | { type: "status"; phase: string; detail?: string }
  | { type: "output"; data: string }
  | { type: "exit"; code?: number; reason: string; retryable: boolean };

type RdpMessage =
  | { type: "status"; phase: string; detail?: string }
  | { type: "meta"; width: number; height: number }
  | { type: "frames"; seq: number; data: string }
  | { type: "error"; message: string }
  | { type: "notice"; message: string }
  | { type: "exit"; reason: string; retryable: boolean };

function progressChannel(onProgress?: (p: TransferProgress) => void): StreamChannel<TransferProgress> {
  return new StreamChannel<TransferProgress>(onProgress);
}

export class BackendApi {
  // --- Vault
  unlockVault(path: string, password: string): Promise<VaultPayload> {
    return invoke("unlock_vault", { path, password });
  }
  getVaultStartup(): Promise<VaultStartup> {
    return invoke("get_vault_startup");
  }
  createVault(path: string, password: string): Promise<VaultPayload> {
    return invoke("create_vault", { path, password });
  }
  lockVault(): Promise<null> {
    return invoke("lock_vault");
  }
  saveVault(payload: VaultPayload, baseRevision: number): Promise<number> {
    return invoke("save_vault", { payload, baseRevision });
  }
  changeMasterPassword(currentPassword: string, newPassword: string): Promise<boolean> {
    return invoke("change_master_password", { currentPassword, newPassword });
  }
  biometricStatus(path: string): Promise<BiometricStatus> {
    return invoke("biometric_status", { path });
  }
  biometricEnroll(): Promise<null> {
    return invoke("biometric_enroll");
  }
  biometricUnlock(path: string): Promise<VaultPayload> {
    return invoke("biometric_unlock", { path });
  }
  biometricDisable(path: string): Promise<null> {
    return invoke("biometric_disable", { path });
  }

  // --- Shell services
  launchSession(connectionId: string): Promise<LaunchedSession> {
    return invoke("launch_session", { connectionId });
  }
  getDeviceId(): Promise<string> {
    return invoke("get_device_id");
  }
  readClipboard(): Promise<string> {
    return invoke("clipboard_read_text");
  }
  writeClipboard(text: string): Promise<null> {
    return invoke("clipboard_write_text", { text });
  }
  openExternal(url: string): Promise<null> {
    return invoke("open_external_url", { url });
  }
  localIsDir(path: string): Promise<boolean> {
    return invoke("local_is_dir", { path });
  }

  // --- SSH keys, terminals, probing
  generateSshKey(name: string, kind: "ed25519" | "rsa", comment: string): Promise<VaultSshKey> {
    return invoke("ssh_key_generate", { name, kind, comment });
  }
  importSshKey(path: string, passphrase: string | null, name: string): Promise<VaultSshKey> {
    return invoke("ssh_key_import", { path, passphrase, name });
  }
  exportSshKey(keyId: string): Promise<string> {
    return invoke("ssh_key_export", { keyId });
  }
  deploySshKey(connectionId: string, keyId: string): Promise<KeyDeployResult> {
    return invoke("ssh_key_deploy", { connectionId, keyId });
  }
  listRemoteKeys(connectionId: string): Promise<RemoteAuthorizedKey[]> {
    return invoke("ssh_key_list_remote", { connectionId });
  }
  removeRemoteKey(connectionId: string, body: string): Promise<boolean> {
    return invoke("ssh_key_remove_remote", { connectionId, body });
  }

  async openSsh(opts: SshOpenOptions, handlers: SshHandlers): Promise<SshOpenResult> {
    // Handler in place before the call, so the connection phases are seen.
    const channel = new StreamChannel<SshMessage>((m) => {
      switch (m.type) {
        case "status":
          handlers.onStatus?.(m.phase, m.detail);
          break;
        case "output":
          handlers.onOutput?.(decodeBase64Bytes(m.data));
          break;
        case "exit":
          handlers.onExit?.(m.code ?? null, m.reason, m.retryable);
          break;
      }
    });
    try {
      const answer = await invoke<{ sessionId: string }>("ssh_open", { opts, onEvent: channel });
      return { sessionId: answer.sessionId };
    } catch (e) {
      channel.close();
      throw e;
    }
  }
  writeSsh(sessionId: string, data: string): Promise<null> {
    return invoke("ssh_write", { sessionId, data });
  }
  resizeSsh(sessionId: string, cols: number, rows: number): Promise<null> {
    return invoke("ssh_resize", { sessionId, cols, rows });
  }
  closeSsh(sessionId: string): Promise<null> {
    return invoke("ssh_close", { sessionId });
  }
  sshHostInfo(sessionId: string): Promise<HostInfo> {
    return invoke("ssh_host_info", { sessionId });
  }
  sshPosixShell(sessionId: string): Promise<boolean> {
    return invoke("ssh_posix_shell", { sessionId });
  }
  probeHosts(targets: ProbeTarget[]): Promise<Record<string, boolean>> {
    return invoke("probe_hosts", { targets });
  }
  listSshKeys(): Promise<LocalSshKey[]> {
    return invoke("ssh_list_keys");
  }

  // --- SFTP
  openSftp(opts: { connectionId: string }): Promise<SftpOpenResult> {
    return invoke("sftp_open", { opts });
  }
  listSftp(sessionId: string, path: string): Promise<SftpEntry[]> {
    return invoke("sftp_list", { sessionId, path });
  }
  downloadSftp(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<null> {
    return invoke("sftp_download", { sessionId, remotePath, localPath, onProgress: progressChannel(onProgress) });
  }
  downloadSftpDir(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<number> {
    return invoke("sftp_download_dir", { sessionId, remotePath, localPath, onProgress: progressChannel(onProgress) });
  }
  uploadSftp(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<null> {
    return invoke("sftp_upload", { sessionId, localPath, remotePath, onProgress: progressChannel(onProgress) });
  }
  uploadSftpDir(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<number> {
    return invoke("sftp_upload_dir", { sessionId, localPath, remotePath, onProgress: progressChannel(onProgress) });
  }
  mkdirSftp(sessionId: string, path: string): Promise<null> {
    return invoke("sftp_mkdir", { sessionId, path });
  }
  removeSftp(sessionId: string, path: string, isDir: boolean): Promise<null> {
    return invoke("sftp_remove", { sessionId, path, isDir });
  }
  renameSftp(sessionId: string, from: string, to: string): Promise<null> {
    return invoke("sftp_rename", { sessionId, from, to });
  }
  closeSftp(sessionId: string): Promise<null> {
    return invoke("sftp_close", { sessionId });
  }

  // --- RDP
  async openRdp(opts: RdpOpenOptions, handlers: RdpHandlers): Promise<RdpOpenResult> {
    let sessionId: string | null = null;
    const pending: number[] = [];
    // Every batch is acknowledged exactly once: the core's flow control counts on it.
    const ack = (seq: number) => {
      if (sessionId === null) pending.push(seq);
      else invoke("rdp_frame_ack", { sessionId, seq }).catch(() => {});
    };
    const channel = new StreamChannel<RdpMessage>((m) => {
      switch (m.type) {
        case "status":
          handlers.onStatus?.(m.phase, m.detail);
          break;
        case "meta":
          handlers.onMeta?.(m.width, m.height);
          break;
        case "frames":
          try {
            handlers.onFrames?.(decodeBase64Bytes(m.data), m.seq);
          } catch (e) {
            console.error(e);
          } finally {
            ack(m.seq);
          }
          break;
        case "error":
          handlers.onError?.(m.message);
          break;
        case "notice":
          handlers.onNotice?.(m.message);
          break;
        case "exit":
          handlers.onExit?.(m.reason, m.retryable);
          break;
      }
    });
    let answer: { sessionId: string; width: number; height: number };
    try {
      answer = await invoke("rdp_open", { opts, onEvent: channel });
    } catch (e) {
      channel.close();
      throw e;
    }
    sessionId = answer.sessionId;
    for (const seq of pending.splice(0)) ack(seq);
    return { sessionId: answer.sessionId, width: answer.width, height: answer.height };
  }
  sendRdpInput(sessionId: string, events: RdpInputEvent[]): Promise<null> {
    return invoke("rdp_input", { sessionId, events });
  }
  resizeRdp(sessionId: string, width: number, height: number, scale?: number): Promise<null> {
    return invoke("rdp_resize", { sessionId, width, height, scale: scale ?? null });
  }
  closeRdp(sessionId: string): Promise<null> {
    return invoke("rdp_close", { sessionId });
  }

  // --- Synchronisation and NetBox
  syncTest(url: string, username: string, password: string): Promise<unknown> {
    return invoke("sync_test", { url, username, password });
  }
  syncNow(): Promise<unknown> {
    return invoke("sync_now");
  }
  syncStatus(): Promise<SyncStatus> {
    return invoke("sync_status");
  }
  netboxTest(url: string, token: string, insecureTls: boolean): Promise<string> {
    return invoke("netbox_test", { url, token, insecureTls });
  }
  netboxSync(folderId: string | null, recursive: boolean, apply: boolean): Promise<NetboxSyncReport> {
    return invoke("netbox_sync", { folderId, recursive, apply });
  }

  // --- Agent
  ombixSettings(): Promise<OmbixSettings> {
    return invoke("ombix_settings");
  }
  ombixSetInventory(enabled: boolean): Promise<unknown> {
    return invoke("ombix_set_inventory", { enabled });
  }
  ombixPushInventory(): Promise<unknown> {
    return invoke("ombix_push_inventory");
  }
  ombixRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    return invoke("ombix_request", { method, path, body: body === undefined ? null : body });
  }
  ombixHostInfo(connectionId: string): Promise<AgentHostInfo> {
    return invoke("ombix_host_info", { connectionId });
  }
  ombixAgents(): Promise<AgentLink[]> {
    return invoke("ombix_agents");
  }
  ombixClaimSuggestions(): Promise<AgentSuggestion[]> {
    return invoke("ombix_claim_suggestions");
  }
  ombixClaimOperations(): Promise<AgentOperation[]> {
    return invoke("ombix_claim_operations");
  }
  ombixReportOperations(results: AgentOperationResult[]): Promise<unknown> {
    return invoke("ombix_report_operations", { results });
  }
  resolveHosts(names: string[]): Promise<Record<string, string[]>> {
    return invoke("resolve_hosts", { names });
  }
  deployOmbixAgent(request: DeployRequest, onMessage?: (p: AgentProgress) => void): Promise<DeployResult> {
    const onEvent = new StreamChannel<AgentProgress>(onMessage);
    return invoke("ombix_deploy_agent", {
      request: { ...request, role: orNull(request.role), sudoPassword: orNull(request.sudoPassword) },
      onEvent,
    });
  }
  updateOmbixAgent(request: UpdateRequest, onMessage?: (p: AgentProgress) => void): Promise<UpdateResult> {
    const onEvent = new StreamChannel<AgentProgress>(onMessage);
    return invoke("ombix_update_agent", {
      request: { ...request, sudoPassword: orNull(request.sudoPassword), useStoredPassword: Boolean(request.useStoredPassword) },
      onEvent,
    });
  }
  enrollOmbixWindows(connectionId: string, name: string, role: string | null): Promise<WindowsEnrollment> {
    return invoke("ombix_enroll_windows", { connectionId, name, role: orNull(role) });
  }
  ombixMachineStatus(machineId: string): Promise<MachineStatus> {
    return invoke("ombix_machine_status", { machineId });
  }
  cancelOmbixEnrollment(machineId: string): Promise<unknown> {
    return invoke("ombix_cancel_enrollment", { machineId });
  }

  // --- Native dialogs of the shell
  /** Path chosen, or null when cancelled. Rejects when the dialog cannot open. */
  async openFileDialog(options: OpenDialogOptions): Promise<string | null> {
    const r = await invoke<string | string[] | null>("plugin:dialog|open", { options });
    if (Array.isArray(r)) return r.length > 0 ? r[0] : null;
    return r ?? null;
  }
  async openFilesDialog(options: OpenDialogOptions): Promise<string[]> {
    const r = await invoke<string | string[] | null>("plugin:dialog|open", { options: { ...options, multiple: true } });
    if (r === null || r === undefined) return [];
    return Array.isArray(r) ? r : [r];
  }
  async saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
    const r = await invoke<string | null>("plugin:dialog|save", { options });
    return r ?? null;
  }

  // --- Window and application events
  setWindowFullscreen(on: boolean): Promise<null> {
    return invoke("plugin:window|set_fullscreen", { label: "main", value: on });
  }

  /** Reports the full-screen state now and after each resize; returns the stop function. */
  onWindowFullscreen(callback: (on: boolean) => void): () => void {
    let stopped = false;
    let off: (() => void) | null = null;
    const read = () => {
      invoke<boolean>("plugin:window|is_fullscreen", { label: "main" })
        .then((on) => {
          if (!stopped) callback(Boolean(on));
        })
        .catch(() => {});
    };
    read();
    listenEvent("window://resize", read).then((f) => {
      if (stopped) f();
      else off = f;
    });
    return () => {
      stopped = true;
      off?.();
      off = null;
    };
  }

  /** The user asked to close the window; the page answers with `closeWindow` when it is ready. */
  onCloseRequested(callback: () => void): Promise<() => void> {
    return listenEvent("window://close-requested", () => callback());
  }
  closeWindow(): Promise<null> {
    return invoke("plugin:window|close", { label: "main" });
  }

  subscribeSync(callback: (event: SyncEvent) => void): Promise<() => void> {
    return listenEvent("sync://event", (p) => callback(p as SyncEvent));
  }

  async subscribeDeepLinks(callback: (url: string) => void): Promise<() => void> {
    const links = await import("./deepLinkModule");
    let current: unknown = null;
    try {
      current = await links.getCurrent();
    } catch {
      current = null;
    }
    for (const url of urlList(current)) callback(url);
    return links.onOpenUrl((p) => {
      for (const url of urlList(p)) callback(url);
    });
  }
}

function urlList(value: unknown): string[] {
  if (typeof value === "string") return [value];
  if (Array.isArray(value)) return value.filter((v): v is string => typeof v === "string");
  return [];
}

let instance: BackendApi | null = null;

export function getBackend(): BackendApi {
  if (!instance) instance = new BackendApi();
  return instance;
}
