// Display preferences in the web view's local storage: never vault data, and a storage
// that fails gives the defaults.

export const STORAGE_KEYS = {
  theme: "halvex-remote.theme",
  sessionSwitcher: "halvex-remote.session-switcher",
  hostbar: "halvex-remote.hostbar",
  integratedEditor: "halvex-remote.integrated-editor",
  integratedEditorLayout: "halvex-remote.integrated-editor-layout",
  integratedEditorRatio: "halvex-remote.integrated-editor-ratio",
  ombixConversation: "halvex-remote.ombix.conversation",
} as const;

export function readPref(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: the default applies next time
  }
}

export function removePref(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // ignored
  }
}
