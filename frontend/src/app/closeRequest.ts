// Closing the window: the edits that views hold back are saved first, and the shell is told to
// go only once every save sent so far has been answered (it closes anyway after a time-out).
import { getBackend } from "../api/backend";
import { runPendingSaves, savesSettled } from "../store/pendingSaves";

let closing: Promise<void> | null = null;

export function finishBeforeClose(): Promise<void> {
  if (!closing) {
    closing = (async () => {
      runPendingSaves();
      await savesSettled();
      await getBackend()
        .closeWindow()
        .catch(() => {});
    })().finally(() => {
      closing = null;
    });
  }
  return closing;
}

/** For the life of the page view; returns the stop function. */
export function listenForCloseRequests(): () => void {
  let stop: (() => void) | null = null;
  let gone = false;
  void getBackend()
    .onCloseRequested(() => void finishBeforeClose())
    .then((off) => {
      if (gone) off();
      else stop = off;
    });
  return () => {
    gone = true;
    stop?.();
  };
}
