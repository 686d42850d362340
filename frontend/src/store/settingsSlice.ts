// The vault's settings: each action is an edit that merges into `settings`.
import { mergeSettings } from "../core/recordEdits";
import type { VaultSettings } from "../api/types";
import type { StoreContext } from "./storeContext";
import type { SettingsActions } from "./types";

export function settingsSlice({ edit }: StoreContext): SettingsActions {
  const editSettings = (fields: Partial<VaultSettings>) => edit((v) => mergeSettings(v, fields));
  return {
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
  };
}
