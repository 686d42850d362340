// Edits that views hold back (the connection editor's autosave delay) register a flush here,
// so that locking the vault saves them before the document is dropped.

type Flush = () => void;

const flushes = new Set<Flush>();
const inFlight = new Set<Promise<unknown>>();

export function registerPendingSave(flush: Flush): () => void {
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

export function runPendingSaves(): void {
  for (const flush of [...flushes]) {
    try {
      flush();
    } catch {
      // one failing view must not keep the others from saving
    }
  }
}

/** Remembers a save call until it settles. */
export function trackSave<T>(p: Promise<T>): Promise<T> {
  inFlight.add(p);
  const done = () => inFlight.delete(p);
  p.then(done, done);
  return p;
}

export function hasSavesInFlight(): boolean {
  return inFlight.size > 0;
}

/** Settles once every save sent so far has been answered. */
export function savesSettled(): Promise<void> {
  return Promise.allSettled([...inFlight]).then(() => undefined);
}
