// Feeds an emulator at the pace it parses. xterm.js drops data (and throws) once about 50 MB
// wait unparsed, and the core cannot be paused, so the excess waits here instead, in order.

export const WRITE_HIGH_WATER = 1 << 20;

type Writable = { write(data: string | Uint8Array, callback?: () => void): void };

export class TerminalWriter {
  private readonly queue: Array<string | Uint8Array> = [];
  private head = 0;
  private inFlight = 0;
  private disposed = false;

  constructor(
    private readonly term: Writable,
    private readonly highWater = WRITE_HIGH_WATER,
  ) {}

  /** Bytes (or text) waiting here, not yet handed to the emulator. */
  get queued(): number {
    let n = 0;
    for (let i = this.head; i < this.queue.length; i += 1) n += this.queue[i].length;
    return n;
  }

  write(data: string | Uint8Array): void {
    if (this.disposed || data.length === 0) return;
    if (this.head === this.queue.length && this.inFlight < this.highWater) {
      this.hand(data);
      return;
    }
    this.queue.push(data);
  }

  dispose(): void {
    this.disposed = true;
    this.queue.length = 0;
    this.head = 0;
  }

  private hand(data: string | Uint8Array): void {
    const size = data.length;
    this.inFlight += size;
    this.term.write(data, () => {
      this.inFlight -= size;
      this.pump();
    });
  }

  private pump(): void {
    while (!this.disposed && this.head < this.queue.length && this.inFlight < this.highWater) {
      const next = this.queue[this.head];
      this.head += 1;
      this.hand(next);
    }
    if (this.head === this.queue.length) {
      this.queue.length = 0;
      this.head = 0;
    } else if (this.head > 1024) {
      this.queue.splice(0, this.head);
      this.head = 0;
    }
  }
}
