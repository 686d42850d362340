// The only file that touches the desktop shell's bridge object.
//
// The shell's page script puts `window.__HZ_BRIDGE__` in the page:
//   invoke(cmd, args)        -> Promise of the JSON answer; rejects with the plain French text
//   listen(event, handler)   -> Promise of the unlisten function; handler gets {event, payload}
//   channel(handler, opts)   -> {id, onmessage, toJSON() = "__CHANNEL__:<id>", close(), ack(count)}
// A channel's raw messages are {index, message} (index from 0) and finally {index, end: true},
// where the end's index is the number of messages sent. A channel made with {acknowledged: true}
// tells the shell with ack(count) that the page is done with its first count messages; until then
// they count against what the core may send (a terminal: bytes not yet parsed hold the server back).

export interface BridgeChannel {
  readonly id: number;
  onmessage: ((raw: unknown) => void) | null;
  toJSON(): string;
  close(): void;
  /** Only on channels made acknowledged: the page is done with the first count messages. */
  ack?(count: number): void;
}

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void> | (() => void);
  channel(handler?: (raw: unknown) => void, options?: { acknowledged?: boolean }): BridgeChannel;
}

declare global {
  interface Window {
    __HZ_BRIDGE__?: ShellBridge;
  }
}

const NO_SHELL = "Application de bureau requise";

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__HZ_BRIDGE__;
}

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  const wire: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) wire[k] = v instanceof StreamChannel ? v.toJSON() : v;
  try {
    return b.invoke(cmd, wire) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return () => {};
  const off = await b.listen(event, (e) => handler(e && typeof e === "object" && "payload" in e ? e.payload : e));
  return typeof off === "function" ? off : () => {};
}

interface RawMessage {
  index: number;
  message?: unknown;
  end?: boolean;
}

function isRaw(raw: unknown): raw is RawMessage {
  return typeof raw === "object" && raw !== null && typeof (raw as RawMessage).index === "number";
}

export interface StreamChannelOptions {
  /** The handler calls done(index) for every message once it is finished with it. */
  acknowledged?: boolean;
}

/** Per-call streaming channel: hands messages to `onmessage` strictly in index order. */
export class StreamChannel<T = unknown> {
  readonly id: number;
  private readonly native: BridgeChannel | null;
  onmessage: ((message: T, index: number) => void) | null = null;
  private next = 0;
  private early = new Map<number, unknown>();
  private endIndex: number | null = null;
  private closed = false;
  private finished = 0;
  private finishedEarly = new Set<number>();
  private ackQueued = false;
  private told = 0;
  private readonly acknowledged: boolean;

  constructor(onmessage?: (message: T, index: number) => void, options: StreamChannelOptions = {}) {
    if (onmessage) this.onmessage = onmessage;
    this.acknowledged = options.acknowledged === true;
    const b = bridge();
    this.native = b
      ? options.acknowledged
        ? b.channel((raw) => this.receive(raw), { acknowledged: true })
        : b.channel((raw) => this.receive(raw))
      : null;
    this.id = this.native ? this.native.id : -1;
  }

  /**
   * The page is done with message `index` (acknowledged channels). Messages may finish in any
   * order; the shell hears, once per task, how many from the first are all done.
   */
  done(index: number): void {
    if (!this.acknowledged || index < this.finished || this.finishedEarly.has(index)) return;
    this.finishedEarly.add(index);
    while (this.finishedEarly.delete(this.finished)) this.finished += 1;
    if (this.ackQueued || this.closed) return;
    this.ackQueued = true;
    queueMicrotask(() => {
      this.ackQueued = false;
      if (this.closed || this.finished <= this.told) return;
      this.told = this.finished;
      this.native?.ack?.(this.finished);
    });
  }

  private receive(raw: unknown): void {
    if (this.closed || !isRaw(raw)) return;
    if (raw.end) {
      this.endIndex = raw.index;
    } else if (raw.index === this.next && this.early.size === 0) {
      // The usual case (terminal output, frames): straight through, no buffering.
      this.next += 1;
      this.deliver(raw.message as T, raw.index);
    } else if (raw.index >= this.next) {
      this.early.set(raw.index, raw.message);
    }
    while (this.early.size > 0 && this.early.has(this.next)) {
      const message = this.early.get(this.next);
      this.early.delete(this.next);
      this.next += 1;
      this.deliver(message as T, this.next - 1);
    }
    if (this.endIndex !== null && this.next >= this.endIndex) this.close();
  }

  private deliver(message: T, index: number): void {
    const handler = this.onmessage;
    if (!handler) {
      this.done(index);
      return;
    }
    try {
      handler(message, index);
    } catch (e) {
      // A message that failed is finished with too, or the core would wait for it forever.
      this.done(index);
      console.error(e);
    }
  }

  /** Stops delivery and releases the shell's callback. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.early.clear();
    this.native?.close();
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

type FromBase64 = (text: string) => Uint8Array;

/** Standard base64 to bytes; the web view's native decoder when it has one. */
export function decodeBase64Bytes(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  if (typeof native === "function") return native.call(Uint8Array, text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
