// Reads the commands typed at a shell prompt from the screen, for the connection's history.

type LineLike = { isWrapped: boolean; translateToString(trimRight?: boolean, start?: number, end?: number): string };
type BufferLike = {
  type: "normal" | "alternate";
  baseY: number;
  cursorX: number;
  cursorY: number;
  getLine(y: number): LineLike | undefined;
};
type MarkerLike = { line: number; isDisposed: boolean; dispose(): void };
type Disposable = { dispose(): void };

/** What the capture needs of the emulator; xterm's Terminal fits it. */
export type CaptureTerminal = {
  cols: number;
  buffer: { active: BufferLike; onBufferChange(cb: () => void): Disposable };
  registerMarker(cursorYOffset?: number): MarkerLike | undefined;
  onData(cb: (data: string) => void): Disposable;
  onCursorMove(cb: () => void): Disposable;
  onResize(cb: () => void): Disposable;
};

export const MIN_COMMAND_LENGTH = 2;
export const MAX_COMMAND_LENGTH = 1000;

/** A candidate is kept when it does not start with a space and is 2..1000 characters on one line. */
export function recordableCommand(candidate: string): string | null {
  if (candidate.startsWith(" ") || /[\r\n]/.test(candidate)) return null;
  const trimmed = candidate.trim();
  if (trimmed.length < MIN_COMMAND_LENGTH || trimmed.length > MAX_COMMAND_LENGTH) return null;
  return trimmed;
}

export class CommandCapture {
  private prompt: string | null = null;
  private startOffset = 0;
  private furthest = 0;
  private marker: MarkerLike | null = null;
  private keys = "";
  private reliable = true;
  private readonly subs: Disposable[];

  constructor(
    private readonly term: CaptureTerminal,
    private readonly onCommand: (command: string) => void,
  ) {
    this.subs = [
      term.onData((d) => this.input(d)),
      term.onCursorMove(() => {
        if (this.prompt !== null) this.validate();
      }),
      term.onResize(() => this.reset()),
      term.buffer.onBufferChange(() => this.reset()),
    ];
  }

  dispose(): void {
    for (const s of this.subs) s.dispose();
    this.reset();
  }

  /** Offered every chunk of typed data, before it leaves for the session. */
  input(data: string): void {
    if (data === "\r") {
      this.capture();
      this.reset();
      return;
    }
    if (/[\r\n]/.test(data) || data === "\x03" || data === "\x04") {
      this.reset();
      return;
    }
    if (this.prompt === null) this.start();
    if (data === "\x7f" || data === "\b") {
      this.keys = [...this.keys].slice(0, -1).join("");
    } else if ([...data].every((c) => c >= " " && c !== "\x7f")) {
      this.keys += data;
    } else {
      this.reliable = false;
    }
  }

  private start(): void {
    const buf = this.term.buffer.active;
    if (buf.type === "alternate") return;
    const { row, offset } = this.cursor();
    this.startOffset = offset;
    this.furthest = offset;
    this.prompt = this.text(row, 0, offset);
    this.marker?.dispose();
    this.marker = this.term.registerMarker(row - (buf.baseY + buf.cursorY)) ?? null;
  }

  private validate(): boolean {
    if (this.prompt === null || !this.marker || this.marker.isDisposed) return false;
    const { row, offset } = this.cursor();
    if (row !== this.marker.line) {
      if (this.text(row, 0, this.startOffset) !== this.prompt) return false;
      const buf = this.term.buffer.active;
      this.marker.dispose();
      this.marker = this.term.registerMarker(row - (buf.baseY + buf.cursorY)) ?? null;
      if (!this.marker) return false;
      this.furthest = this.startOffset;
    }
    this.furthest = Math.max(this.furthest, offset);
    return true;
  }

  private capture(): void {
    if (this.term.buffer.active.type !== "normal") return;
    if (!this.validate()) return;
    const row = (this.marker as MarkerLike).line;
    const screen = this.text(row, this.startOffset, this.furthest).replace(/\s+$/u, "");
    if (screen.trim() === "") return;
    const candidate =
      this.reliable && this.keys.length > screen.length && this.keys.startsWith(screen) ? this.keys : screen;
    const command = recordableCommand(candidate);
    if (command !== null) this.onCommand(command);
  }

  private reset(): void {
    this.prompt = null;
    this.marker?.dispose();
    this.marker = null;
    this.keys = "";
    this.furthest = 0;
    this.reliable = true;
  }

  /** First row of the cursor's logical line and the cursor's cell offset in it. */
  private cursor(): { row: number; offset: number } {
    const buf = this.term.buffer.active;
    const abs = buf.baseY + buf.cursorY;
    let row = abs;
    while (row > 0 && buf.getLine(row)?.isWrapped) row -= 1;
    return { row, offset: (abs - row) * this.term.cols + buf.cursorX };
  }

  /** Screen text of the logical line starting at row, between two cell offsets. */
  private text(row: number, from: number, to: number): string {
    const buf = this.term.buffer.active;
    const cols = this.term.cols;
    let out = "";
    for (let i = Math.floor(from / cols); i * cols < to; i += 1) {
      const line = buf.getLine(row + i);
      if (!line || (i > 0 && !line.isWrapped)) break;
      const start = Math.max(from - i * cols, 0);
      const end = Math.min(to - i * cols, cols);
      out += line.translateToString(false, start, end);
    }
    return out;
  }
}
