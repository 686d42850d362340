// Input of the RDP pane: queued, a move after a move replaces it, and the whole queue leaves in
// one call per animation frame. A call never carries more low-level events than the core takes
// (255 per rdp_input): a longer queue leaves in several calls within the same frame.
import type { RdpInputEvent } from "./rdpKeys";

export const MAX_LOW_LEVEL_EVENTS = 255;

/** The most fast-path events one event can give (a re-press sends release then press). */
export function lowLevelWeight(e: RdpInputEvent): number {
  switch (e.type) {
    case "mouseMove":
    case "mouseButton":
      return 1;
    case "wheel":
      return 3;
    case "key":
      return 2;
    case "unicode":
      return 4;
  }
}

/** Cuts a queue into calls that each stay within the core's limit, keeping the order. */
export function splitForCalls(events: readonly RdpInputEvent[], limit = MAX_LOW_LEVEL_EVENTS): RdpInputEvent[][] {
  const calls: RdpInputEvent[][] = [];
  let current: RdpInputEvent[] = [];
  let weight = 0;
  for (const e of events) {
    const w = lowLevelWeight(e);
    if (weight + w > limit && current.length > 0) {
      calls.push(current);
      current = [];
      weight = 0;
    }
    current.push(e);
    weight += w;
  }
  if (current.length > 0) calls.push(current);
  return calls;
}

export interface FrameScheduler {
  request(cb: () => void): unknown;
  cancel(handle: unknown): void;
}

export class RdpInputQueue {
  private queue: RdpInputEvent[] = [];
  private pending: unknown = null;
  private disposed = false;

  constructor(
    private readonly frames: FrameScheduler,
    /** Sends one call; none while there is no session (the events are dropped then). */
    private readonly send: (events: RdpInputEvent[]) => void,
  ) {}

  push(...events: RdpInputEvent[]): void {
    if (this.disposed) return;
    for (const e of events) {
      const last = this.queue[this.queue.length - 1];
      if (e.type === "mouseMove" && last?.type === "mouseMove") this.queue[this.queue.length - 1] = e;
      else this.queue.push(e);
    }
    if (this.pending === null && this.queue.length > 0) {
      this.pending = this.frames.request(() => {
        this.pending = null;
        this.flush();
      });
    }
  }

  get length(): number {
    return this.queue.length;
  }

  flush(): void {
    const events = this.queue;
    this.queue = [];
    if (events.length === 0) return;
    for (const call of splitForCalls(events)) this.send(call);
  }

  /** The tab went away: nothing more leaves. */
  dispose(): void {
    this.disposed = true;
    if (this.pending !== null) this.frames.cancel(this.pending);
    this.pending = null;
    this.queue = [];
  }
}
