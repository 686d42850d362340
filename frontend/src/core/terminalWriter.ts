// Feeds an emulator one write per frame. What arrives while a frame is pending is joined into one
// write, so a flood costs one parse call and one callback per frame instead of one per message;
// a write at rest (a key's echo) goes straight in, since xterm.js parses the first write after a
// key press at once. Each write's done() runs once the emulator has parsed it, in order: the
// session acknowledges output with it, which keeps the page at most a set amount behind the core.
// The high-water mark is the safety net under that (xterm.js throws past about 50 MB unparsed).

export const WRITE_HIGH_WATER = 1 << 20;

type Chunk = string | Uint8Array;
type Writable = { write(data: Chunk, callback?: () => void): void };
/** Runs fn at the next frame (or a little later when frames stall); answers a cancel. */
export type FrameScheduler = (fn: () => void) => () => void;
/** UTF-8 bytes of a text, to join text with output bytes. */
export type TextBytes = (text: string) => Uint8Array;

export class TerminalWriter {
  private pending: Chunk[] = [];
  private pendingSize = 0;
  private pendingDone: Array<() => void> = [];
  private inFlight = 0;
  private cancelFrame: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly term: Writable,
    private readonly nextFrame: FrameScheduler,
    private readonly textBytes: TextBytes,
    private readonly highWater = WRITE_HIGH_WATER,
  ) {}

  /** Bytes (or text) waiting here, not yet handed to the emulator. */
  get queued(): number {
    return this.pendingSize;
  }

  /** done runs once the emulator has parsed data (or at once for nothing); never after dispose. */
  write(data: Chunk, done?: () => void): void {
    if (this.disposed) return;
    const atRest = this.cancelFrame === null && this.pending.length === 0 && this.inFlight === 0;
    if (atRest && data.length === 0) {
      done?.();
      return;
    }
    if (atRest) {
      this.hand(data, done ? [done] : []);
      // What follows within this frame is joined.
      this.scheduleFrame();
      return;
    }
    this.pending.push(data);
    this.pendingSize += data.length;
    if (done) this.pendingDone.push(done);
    if (this.cancelFrame === null && this.inFlight < this.highWater) this.scheduleFrame();
  }

  dispose(): void {
    this.disposed = true;
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.pending = [];
    this.pendingDone = [];
    this.pendingSize = 0;
  }

  private scheduleFrame(): void {
    // A clock may also run fn at once (tests): the cancel is kept only for a frame still to come.
    let ran = false;
    const cancel = this.nextFrame(() => {
      ran = true;
      this.frame();
    });
    if (!ran) this.cancelFrame = cancel;
  }

  private frame(): void {
    this.cancelFrame = null;
    if (this.disposed || this.pending.length === 0) return;
    // Over the mark the emulator's callback comes back here.
    if (this.inFlight >= this.highWater) return;
    const data = this.joined();
    const done = this.pendingDone;
    this.pending = [];
    this.pendingDone = [];
    this.pendingSize = 0;
    this.hand(data, done);
    this.scheduleFrame();
  }

  private joined(): Chunk {
    if (this.pending.length === 1) return this.pending[0];
    if (this.pending.every((c) => typeof c === "string")) return (this.pending as string[]).join("");
    const parts = this.pending.map((c) => (typeof c === "string" ? this.textBytes(c) : c));
    let size = 0;
    for (const p of parts) size += p.length;
    const out = new Uint8Array(size);
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  private hand(data: Chunk, done: Array<() => void>): void {
    const size = data.length;
    this.inFlight += size;
    this.term.write(data, () => {
      this.inFlight -= size;
      if (this.disposed) return;
      for (const d of done) d();
      if (this.pending.length > 0 && this.cancelFrame === null && this.inFlight < this.highWater)
        this.scheduleFrame();
    });
  }
}
