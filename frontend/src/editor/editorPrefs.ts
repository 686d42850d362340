// Layout and split ratio of the editor, shared by every SSH tab and kept in local storage.
import { useSyncExternalStore } from "react";
import { parseEditorLayout, parseEditorRatio, type EditorLayout } from "../core/editorLayout";
import { STORAGE_KEYS, readPref, writePref } from "../prefs/storage";

type Prefs = { layout: EditorLayout; ratio: number };

let prefs: Prefs | null = null;
const listeners = new Set<() => void>();

function read(): Prefs {
  prefs ??= {
    layout: parseEditorLayout(readPref(STORAGE_KEYS.integratedEditorLayout)),
    ratio: parseEditorRatio(readPref(STORAGE_KEYS.integratedEditorRatio)),
  };
  return prefs;
}

function put(next: Prefs): void {
  prefs = next;
  for (const l of listeners) l();
}

export function useEditorPrefs(): Prefs {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    read,
  );
}

export function setEditorLayout(layout: EditorLayout): void {
  writePref(STORAGE_KEYS.integratedEditorLayout, layout);
  put({ ...read(), layout });
}

/** While a drag runs: shown at once, stored only by commitEditorRatio. */
export function previewEditorRatio(ratio: number): void {
  put({ ...read(), ratio });
}

export function commitEditorRatio(): void {
  writePref(STORAGE_KEYS.integratedEditorRatio, String(read().ratio));
}

/** Forgets what was read, so that values written elsewhere (the settings dialog) apply. */
export function reloadEditorPrefs(): void {
  prefs = null;
  put(read());
}
