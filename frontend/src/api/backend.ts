// BackendApi: one typed method per application command; nothing else calls the shell. Each
// subsystem keeps its commands and records in its own file (vault.ts, ssh.ts, sftp.ts, rdp.ts,
// sync.ts, netbox.ts, agent.ts, shell.ts); this facade joins them. A new subsystem adds its
// file and one name to each of the two lists below.
import { AgentCommands } from "./agent";
import { NetboxCommands } from "./netbox";
import { RdpCommands } from "./rdp";
import { SftpCommands } from "./sftp";
import { ShellCommands } from "./shell";
import { SshCommands } from "./ssh";
import { SyncCommands } from "./sync";
import { StreamChannel, decodeBase64Bytes, isDesktopShell } from "./transport";
import { VaultCommands } from "./vault";

export { StreamChannel, decodeBase64Bytes, isDesktopShell };

export interface BackendApi
  extends VaultCommands,
    ShellCommands,
    SshCommands,
    SftpCommands,
    RdpCommands,
    SyncCommands,
    NetboxCommands,
    AgentCommands {}

// The methods of every subsystem, on one prototype.
export class BackendApi {}

for (const part of [VaultCommands, ShellCommands, SshCommands, SftpCommands, RdpCommands, SyncCommands, NetboxCommands, AgentCommands]) {
  for (const name of Object.getOwnPropertyNames(part.prototype)) {
    if (name === "constructor") continue;
    if (Object.prototype.hasOwnProperty.call(BackendApi.prototype, name)) throw new Error(`commande en double : ${name}`);
    Object.defineProperty(BackendApi.prototype, name, Object.getOwnPropertyDescriptor(part.prototype, name)!);
  }
}

let instance: BackendApi | null = null;

export function getBackend(): BackendApi {
  if (!instance) instance = new BackendApi();
  return instance;
}
