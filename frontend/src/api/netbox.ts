// NetBox export commands.
import { invokeCommand as invoke } from "./transport";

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

export class NetboxCommands {
  netboxTest(url: string, token: string, insecureTls: boolean): Promise<string> {
    return invoke("netbox_test", { url, token, insecureTls });
  }

  netboxSync(folderId: string | null, recursive: boolean, apply: boolean): Promise<NetboxSyncReport> {
    return invoke("netbox_sync", { folderId, recursive, apply });
  }
}
