// Vault commands: creation, unlock, lock, save, master password and biometric unlock.
import { invokeCommand as invoke } from "./transport";
import type { VaultPayload } from "../core/vaultTypes";

export interface VaultStartup {
  path: string | null;
  exists: boolean;
}

export interface BiometricStatus {
  supported: boolean;
  enrolled: boolean;
  method: string | null;
}

export class VaultCommands {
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
}
