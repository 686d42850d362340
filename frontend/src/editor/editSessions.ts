// The integrated editor of each SSH tab, keyed by tab id: the controller made with the tab's
// terminal, the open file, and the close requests typed in the terminal. The pane reads it;
// the terminal's hooks feed it.
import { useSyncExternalStore } from "react";
import type { Terminal } from "@xterm/xterm";
import type { EditSession } from "../core/remoteEdit";
import { getBackend } from "../api/backend";
import { STORAGE_KEYS, readPref } from "../prefs/storage";
import type { RemoteEditHooks } from "../sessions/sshPaneController";
import { RemoteEditController } from "./remoteEditController";

export type EditEntry = {
  readonly controller: RemoteEditController;
  readonly term: Terminal;
  readonly edit: EditSession | null;
  /** Ctrl+C presses in the terminal while a file is open. */
  readonly closeRequests: number;
};

const entries = new Map<string, EditEntry>();
const listeners = new Map<string, Set<() => void>>();

function set(tabId: string, entry: EditEntry | undefined): void {
  if (entry) entries.set(tabId, entry);
  else entries.delete(tabId);
  for (const l of listeners.get(tabId) ?? []) l();
}

function subscribe(tabId: string, l: () => void): () => void {
  let s = listeners.get(tabId);
  if (!s) listeners.set(tabId, (s = new Set()));
  s.add(l);
  return () => {
    s!.delete(l);
    if (s!.size === 0) listeners.delete(tabId);
  };
}

export function useEditEntry(tabId: string): EditEntry | null {
  return useSyncExternalStore(
    (l) => subscribe(tabId, l),
    () => entries.get(tabId) ?? null,
  );
}

const dimLine = (text: string) => `\r\n\x1b[2m${text}\x1b[0m\r\n`;

/** The hooks of one terminal of the tab `tabId`; `send` writes straight to its session. */
export function makeRemoteEditor(tabId: string, term: Terminal, send: (data: string) => void): RemoteEditHooks {
  const patch = (p: Partial<EditEntry>) => {
    const cur = entries.get(tabId);
    if (cur && cur.controller === controller) set(tabId, { ...cur, ...p });
  };
  const controller: RemoteEditController = new RemoteEditController({
    term,
    send,
    show: (bytes) => term.write(bytes),
    change: (edit) => patch({ edit }),
    notice: (text) => term.write(dimLine(text)),
    closeRequest: () => patch({ closeRequests: (entries.get(tabId)?.closeRequests ?? 0) + 1 }),
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t),
  });
  set(tabId, { controller, term, edit: null, closeRequests: 0 });
  return {
    interceptInput: (data) => controller.interceptInput(data),
    filterOutput: (bytes) => controller.filterOutput(bytes),
    sessionStarted: (sessionId) => {
      // Read at every start, so the settings' switch applies to the next session.
      if (readPref(STORAGE_KEYS.integratedEditor) === "off") return;
      controller.sessionStarted(getBackend().sshPosixShell(sessionId));
    },
    sessionEnded: () => controller.sessionEnded(),
    commandRun: (command) => controller.commandRun(command),
    dispose: () => {
      controller.dispose();
      if (entries.get(tabId)?.controller === controller) set(tabId, undefined);
    },
  };
}
