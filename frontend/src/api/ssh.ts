// SSH commands: terminals and their event stream, keys, host facts and the reachability probe.
import { StreamChannel, decodeBase64Bytes, invokeCommand as invoke } from "./transport";
import type { VaultSshKey } from "../core/vaultTypes";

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
  /** Absent when the line's body is not a decodable key. */
  fingerprint?: string;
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
  /**
   * Calls parsed() once the bytes are shown (or dropped), in order: the core holds the server back
   * while the page has a set amount of output not yet parsed.
   */
  onOutput?: (bytes: Uint8Array, parsed: () => void) => void;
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

type SshMessage =
  | { type: "status"; phase: string; detail?: string }
  | { type: "output"; data: string }
  | { type: "exit"; code?: number; reason: string; retryable: boolean };

export class SshCommands {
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
    const channel: StreamChannel<SshMessage> = new StreamChannel<SshMessage>(
      (m, index) => {
        if (m.type === "output" && handlers.onOutput) {
          handlers.onOutput(decodeBase64Bytes(m.data), () => channel.done(index));
          return;
        }
        channel.done(index);
        switch (m.type) {
          case "status":
            handlers.onStatus?.(m.phase, m.detail);
            break;
          case "exit":
            handlers.onExit?.(m.code ?? null, m.reason, m.retryable);
            break;
        }
      },
      { acknowledged: true },
    );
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
}
