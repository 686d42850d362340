// The application side of the integrated editor, one per SSH terminal: finds the shell's prompt,
// types the script in unseen, turns OSC 7766 messages into the open file, and types the save and
// close commands back. Only messages carrying the token of this shell's last injection count.
import {
  CLOSE_COMMAND,
  HIDDEN_OUTPUT_LIMIT_MS,
  MAX_FILE_BYTES,
  OSC_ID,
  PROMPT_POLL_MS,
  PROMPT_QUIET_MS,
  PROMPT_WAIT_NEW_SHELL_MS,
  PROMPT_WAIT_START_MS,
  TOO_BIG_NOTICE,
  buildInjectionLines,
  injectionToken,
  isPasswordPrompt,
  notTextNotice,
  parseEditMessage,
  readyMarker,
  saveCommand,
  startsInteractiveShell,
  type EditMessage,
  type EditSession,
} from "../core/remoteEdit";
import { remoteEditScript } from "../core/remoteEditScript";
import { utf8Length } from "../core/bytesText";

/** What the controller needs of the emulator (xterm.js in the window, @xterm/headless in tests). */
export type EditTerminal = {
  parser: { registerOscHandler(id: number, handler: (data: string) => boolean | Promise<boolean>): { dispose(): void } };
  buffer: {
    active: {
      type: "normal" | "alternate";
      baseY: number;
      cursorY: number;
      getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
    };
  };
};

type Timer = ReturnType<typeof setTimeout>;

export type RemoteEditDeps = {
  term: EditTerminal;
  /** Text written straight to the session. */
  send(data: string): void;
  /** Held output shown after all (the script never answered). */
  show(bytes: Uint8Array): void;
  change(session: EditSession | null): void;
  notice(text: string): void;
  closeRequest(): void;
  randomBytes(n: number): Uint8Array;
  now(): number;
  setTimeout(fn: () => void, ms: number): Timer;
  clearTimeout(t: Timer): void;
  setInterval(fn: () => void, ms: number): Timer;
  clearInterval(t: Timer): void;
};

export type EditPhase = "off" | "waiting" | "hiding" | "ready";

export class RemoteEditController {
  private phaseNow: EditPhase = "off";
  private posixHost = false;
  private lastOutput = 0;
  private sawOutput = false;
  private typing = false;
  private poll: Timer | null = null;
  private hideTimer: Timer | null = null;
  private held: Uint8Array[] = [];
  private queued: string[] = [];
  private token: string | null = null;
  private marker: Uint8Array | null = null;
  private session: EditSession | null = null;
  private pendingText: string | null = null;
  private start = 0;
  private readonly osc: { dispose(): void };

  constructor(private readonly d: RemoteEditDeps) {
    // Registered whether or not the feature is on: the sequence is always consumed.
    this.osc = d.term.parser.registerOscHandler(OSC_ID, (data) => {
      this.message(parseEditMessage(data, this.token));
      return true;
    });
  }

  get phase(): EditPhase {
    return this.phaseNow;
  }

  get current(): EditSession | null {
    return this.session;
  }

  sessionStarted(posixTest: Promise<boolean>): void {
    this.stopPolling();
    this.posixHost = false;
    this.phaseNow = "waiting";
    this.sawOutput = false;
    this.typing = false;
    this.lastOutput = this.d.now();
    posixTest.then(
      (posix) => {
        if (this.phaseNow !== "waiting") return;
        this.posixHost = posix;
        if (posix) this.waitForPrompt(PROMPT_WAIT_START_MS);
        else this.phaseNow = "off";
      },
      () => {
        if (this.phaseNow === "waiting") this.phaseNow = "off";
      },
    );
  }

  commandRun(command: string): void {
    if (!this.posixHost || this.session || this.phaseNow === "hiding") return;
    if (!startsInteractiveShell(command)) return;
    this.stopPolling();
    this.phaseNow = "waiting";
    this.sawOutput = false;
    this.typing = false;
    this.lastOutput = this.d.now();
    this.waitForPrompt(PROMPT_WAIT_NEW_SHELL_MS);
  }

  filterOutput(bytes: Uint8Array): Uint8Array | null {
    this.lastOutput = this.d.now();
    this.sawOutput = true;
    if (this.phaseNow !== "hiding") return bytes;
    this.held.push(bytes);
    const all = joinBytes(this.held);
    const at = this.marker ? indexOf(all, this.marker) : -1;
    if (at < 0) {
      this.held = [all];
      return null;
    }
    this.clearHideTimer();
    this.held = [];
    this.phaseNow = "ready";
    this.sendQueued();
    const rest = all.subarray(at + this.marker!.length);
    const out = new Uint8Array(5 + rest.length);
    out.set([0x0d, 0x1b, 0x5b, 0x32, 0x4b]); // CR, then erase the line the script was typed on
    out.set(rest, 5);
    return out;
  }

  interceptInput(text: string): boolean {
    if (this.phaseNow === "hiding") {
      this.queued.push(text);
      return true;
    }
    if (this.phaseNow === "waiting") {
      this.typing = !(text.endsWith("\r") || text.endsWith("\n"));
      return false;
    }
    const s = this.session;
    if (s && s.status !== "saving" && s.status !== "disconnected") {
      if (text === "\x03") this.d.closeRequest();
      return true;
    }
    return false;
  }

  sessionEnded(): void {
    this.stopPolling();
    if (this.phaseNow === "hiding") this.flushHidden();
    this.phaseNow = "off";
    this.posixHost = false;
    this.token = null;
    this.marker = null;
    this.pendingText = null;
    if (this.session) this.update({ ...this.session, status: "disconnected" });
  }

  save(text: string, force = false): void {
    const s = this.session;
    if (!s || s.mode === "ro" || s.status === "saving" || s.status === "disconnected") return;
    if (utf8Length(text) > MAX_FILE_BYTES) {
      this.update({ ...s, status: "error" });
      this.d.notice(TOO_BIG_NOTICE);
      return;
    }
    const command = saveCommand(text, force)!;
    this.pendingText = text;
    this.update({ ...s, status: "saving" });
    this.d.send(command);
  }

  close(): void {
    const s = this.session;
    if (s && s.status === "disconnected") {
      this.update(null);
      return;
    }
    if (s?.status === "saving") return;
    this.d.send(CLOSE_COMMAND);
  }

  dispose(): void {
    this.osc.dispose();
    this.stopPolling();
    this.clearHideTimer();
  }

  private waitForPrompt(limit: number): void {
    this.start = this.d.now();
    this.poll = this.d.setInterval(() => {
      if (this.phaseNow !== "waiting") {
        this.stopPolling();
        return;
      }
      const now = this.d.now();
      if (this.sawOutput && now - this.lastOutput >= PROMPT_QUIET_MS && !this.typing && this.atPrompt()) {
        this.stopPolling();
        this.inject();
      } else if (now - this.start > limit && !this.typing) {
        this.stopPolling();
        this.phaseNow = "off";
      }
    }, PROMPT_POLL_MS);
  }

  private atPrompt(): boolean {
    const b = this.d.term.buffer.active;
    if (b.type !== "normal") return false;
    const line = b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? "";
    return !isPasswordPrompt(line);
  }

  private inject(): void {
    this.token = injectionToken(this.d.randomBytes(16));
    this.marker = readyMarker(this.token);
    this.held = [];
    this.queued = [];
    this.phaseNow = "hiding";
    this.hideTimer = this.d.setTimeout(() => {
      this.hideTimer = null;
      if (this.phaseNow !== "hiding") return;
      this.phaseNow = "off";
      this.flushHidden();
    }, HIDDEN_OUTPUT_LIMIT_MS);
    this.d.send(buildInjectionLines(remoteEditScript(this.token)));
  }

  private flushHidden(): void {
    this.clearHideTimer();
    for (const chunk of this.held) this.d.show(chunk);
    this.held = [];
    this.sendQueued();
  }

  private sendQueued(): void {
    const q = this.queued;
    this.queued = [];
    for (const text of q) this.d.send(text);
  }

  private message(m: EditMessage | null): void {
    if (!m) return;
    switch (m.kind) {
      case "ready":
        if (this.phaseNow !== "hiding" && this.phaseNow !== "ready") this.phaseNow = "ready";
        return;
      case "open":
        // Only a shell sitting at its prompt with the script loaded opens files.
        if (this.phaseNow !== "ready" || this.session) return;
        if (m.text === null) {
          this.d.send(CLOSE_COMMAND);
          this.d.notice(notTextNotice(m.path));
          return;
        }
        this.update({ path: m.path, mode: m.mode, exists: m.exists, baseline: m.text, status: "idle", revision: 1 });
        return;
      case "saved": {
        const s = this.session;
        if (!s) return;
        if (m.result === "ok") {
          this.update({ ...s, status: "saved", exists: true, baseline: this.pendingText ?? s.baseline, revision: s.revision + 1 });
        } else this.update({ ...s, status: m.result === "conflict" ? "conflict" : "error" });
        this.pendingText = null;
        return;
      }
      case "closed":
        this.pendingText = null;
        if (this.session) this.update(null);
        return;
    }
  }

  private update(s: EditSession | null): void {
    this.session = s;
    this.d.change(s);
  }

  private stopPolling(): void {
    if (this.poll !== null) this.d.clearInterval(this.poll);
    this.poll = null;
  }

  private clearHideTimer(): void {
    if (this.hideTimer !== null) this.d.clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }
}

function joinBytes(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  let n = 0;
  for (const c of chunks) n += c.length;
  const out = new Uint8Array(n);
  let o = 0;
  for (const c of chunks) {
    out.set(c, o);
    o += c.length;
  }
  return out;
}

function indexOf(hay: Uint8Array, needle: Uint8Array): number {
  const first = needle[0];
  const last = hay.length - needle.length;
  for (let i = hay.indexOf(first); i >= 0 && i <= last; i = hay.indexOf(first, i + 1)) {
    let k = 1;
    while (k < needle.length && hay[i + k] === needle[k]) k += 1;
    if (k === needle.length) return i;
  }
  return -1;
}
