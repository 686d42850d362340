// Synchronisation commands and the "sync://event" subscription.
import { invokeCommand as invoke, listenEvent } from "./transport";
import type { VaultPayload } from "../core/vaultTypes";

export interface SyncStatus {
  enabled: boolean;
  connected: boolean;
  lastSync?: string;
  lastError?: string;
}

export type SyncEvent =
  | { kind: "applied"; vault: VaultPayload; revision: number }
  | ({ kind: "status" } & SyncStatus);

export class SyncCommands {
  syncTest(url: string, username: string, password: string): Promise<unknown> {
    return invoke("sync_test", { url, username, password });
  }

  syncNow(): Promise<unknown> {
    return invoke("sync_now");
  }

  syncStatus(): Promise<SyncStatus> {
    return invoke("sync_status");
  }


  subscribeSync(callback: (event: SyncEvent) => void): Promise<() => void> {
    return listenEvent("sync://event", (p) => callback(p as SyncEvent));
  }
}
