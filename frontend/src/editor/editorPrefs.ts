// Layout and split ratio of the editor, shared by every SSH tab and kept in local storage.
import { useSyncExternalStore } from "react";
import { parseEditorLayout, parseEditorRatio, type EditorLayout } from "../core/editorLayout";
import { STORAGE_KEYS, readPref, writePref } from "../prefs/storage";

type Prefs = { layout: EditorLayout; ratio: number };

let prefs: Prefs | null = null;
/** The ratio under the pointer while a splitter drag runs. */
let preview: number | null = null;
const listeners = new Set<() => void>();

// Read from storage every time, since the settings dialog writes the layout there too; the same
// object comes back while nothing changed.
function read(): Prefs {
  const layout = parseEditorLayout(readPref(STORAGE_KEYS.integratedEditorLayout));
  const ratio = preview ?? parseEditorRatio(readPref(STORAGE_KEYS.integratedEditorRatio));
  if (!prefs || prefs.layout !== layout || prefs.ratio !== ratio) prefs = { layout, ratio };
  return prefs;
}

function changed(): void {
  read();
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
  changed();
}

/** While a drag runs: shown at once, stored only by commitEditorRatio. */
export function previewEditorRatio(ratio: number): void {
  preview = ratio;
  changed();
}

export function commitEditorRatio(): void {
  if (preview !== null) writePref(STORAGE_KEYS.integratedEditorRatio, String(preview));
  preview = null;
  changed();
}

/** Tells the open panes that the stored values changed. */
export function reloadEditorPrefs(): void {
  changed();
}
