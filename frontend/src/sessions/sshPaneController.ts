// Life of one SSH terminal: open, stream, resize, exit, reconnect, typed input.
import type { Terminal } from "@xterm/xterm";
import type { SshHandlers, SshOpenOptions, SshOpenResult } from "../api/types";
import { errorText } from "../core/vaultDoc";
import type { SessionStatus } from "../store/appStore";
import { CommandCapture } from "../core/commandCapture";
import { TerminalWriter, type FrameScheduler } from "../core/terminalWriter";
import { nextOutputFrame, utf8Bytes } from "../terminal/outputFrames";
import {
  RECONNECT_GIVEN_UP,
  ReconnectPolicy,
  isRetryableMessage,
  reconnectDelayMessage,
} from "./reconnectPolicy";

export type ReconnectBanner = { reason: string; waiting: boolean } | null;

export type SshPaneApi = {
  openSsh(opts: SshOpenOptions, handlers: SshHandlers): Promise<SshOpenResult>;
  writeSsh(sessionId: string, data: string): Promise<unknown>;
  resizeSsh(sessionId: string, cols: number, rows: number): Promise<unknown>;
  closeSsh(sessionId: string): Promise<unknown>;
};

/** Hooks of the integrated editor; without it output and input pass straight through. */
export type RemoteEditHooks = {
  interceptInput?(data: string): boolean;
  filterOutput?(bytes: Uint8Array): Uint8Array | string | null;
  sessionStarted?(sessionId: string): void;
  sessionEnded?(): void;
  commandRun?(command: string): void;
  dispose?(): void;
};

export type SshPaneDeps = {
  api: SshPaneApi;
  connectionId: string;
  setStatus(status: SessionStatus): void;
  pushToast(message: string): void;
  recordCommand(command: string): void;
  autoReconnect(): boolean;
  onBanner(banner: ReconnectBanner): void;
  onLiveSession(sessionId: string | null): void;
  /** Typed data for the split partner. */
  forward(data: string): void;
  editor?: RemoteEditHooks;
  policy?: ReconnectPolicy;
  /** False while the tab is hidden or the unfocused side of a split. */
  canFocus?(): boolean;
  /** The clock that output writes are joined by; the page's frames by default. */
  frames?: FrameScheduler;
};

const dim = (text: string) => `\x1b[2m${text}\x1b[0m\r\n`;
const red = (text: string) => `\x1b[31m${text}\x1b[0m\r\n`;

export class SshPaneController {
  private live: string | null = null;
  private dead = false;
  private attempt = 0;
  private sent: { cols: number; rows: number } | null = null;
  private readonly policy: ReconnectPolicy;
  private readonly capture: CommandCapture;
  private readonly inputSub: { dispose(): void };
  /** Every write goes through here, so status lines stay in order with the output. */
  private readonly out: TerminalWriter;

  constructor(
    private readonly term: Terminal,
    private readonly d: SshPaneDeps,
  ) {
    this.policy = d.policy ?? new ReconnectPolicy();
    this.out = new TerminalWriter(term, d.frames ?? nextOutputFrame, utf8Bytes);
    this.capture = new CommandCapture(term, (command) => {
      d.recordCommand(command);
      d.editor?.commandRun?.(command);
    });
    this.inputSub = term.onData((data) => this.typed(data));
  }

  get sessionId(): string | null {
    return this.live;
  }

  start(): void {
    this.connect();
  }

  /** The session's own input path: editor interception, then the shell. */
  deliver(data: string): void {
    if (this.dead) return;
    if (this.d.editor?.interceptInput?.(data)) return;
    if (this.live) this.d.api.writeSsh(this.live, data).catch(() => undefined);
  }

  resize(cols: number, rows: number): void {
    if (!this.live || this.dead) return;
    // Every fit reports a size; the PTY hears only of changes.
    if (this.sent && this.sent.cols === cols && this.sent.rows === rows) return;
    this.sendSize(this.live, cols, rows);
  }

  private sendSize(sessionId: string, cols: number, rows: number): void {
    this.sent = { cols, rows };
    this.d.api.resizeSsh(sessionId, cols, rows).catch(() => undefined);
  }

  /** The banner's "Reconnecter". */
  reconnectNow(reason: string): void {
    if (this.dead) return;
    this.d.onBanner({ reason, waiting: true });
    this.policy.runNow(() => this.connect());
  }

  dispose(): void {
    if (this.dead) return;
    this.dead = true;
    this.policy.cancel();
    this.capture.dispose();
    this.d.editor?.dispose?.();
    this.inputSub.dispose();
    this.out.dispose();
    const live = this.live;
    this.live = null;
    if (live) this.d.api.closeSsh(live).catch(() => undefined);
  }

  private typed(data: string): void {
    this.deliver(data);
    this.d.forward(data);
  }

  private connect(): void {
    if (this.dead) return;
    const attempt = ++this.attempt;
    let exited = false;
    const current = () => !this.dead && attempt === this.attempt;
    this.d.setStatus("connecting");
    this.d.api
      .openSsh(
        { connectionId: this.d.connectionId, cols: this.term.cols, rows: this.term.rows },
        {
          onStatus: (phase, detail) => {
            if (current()) this.status(phase, detail);
          },
          onOutput: (bytes, parsed) => {
            if (current()) this.output(bytes, parsed);
            else parsed();
          },
          onExit: (_code, reason, retryable) => {
            if (!current() || exited) return;
            exited = true;
            this.exit(reason, retryable);
          },
        },
      )
      .then(
        ({ sessionId }) => {
          if (this.dead || attempt !== this.attempt || exited) {
            // The pane went away (or moved on) meanwhile: no session may outlive it.
            if (!exited) this.d.api.closeSsh(sessionId).catch(() => undefined);
            return;
          }
          this.live = sessionId;
          this.d.onLiveSession(sessionId);
          this.d.editor?.sessionStarted?.(sessionId);
          this.sendSize(sessionId, this.term.cols, this.term.rows);
        },
        (err) => {
          if (!current()) return;
          const message = errorText(err, "Connexion impossible");
          this.out.write(red(message));
          this.d.setStatus("error");
          if (this.policy.attempts === 0) this.d.pushToast(message);
          if (isRetryableMessage(message)) this.reconnectPath(message);
          else this.d.onBanner({ reason: message, waiting: false });
        },
      );
  }

  private status(phase: string, detail: string | undefined): void {
    this.out.write(dim(detail ? `${phase} : ${detail}` : phase));
    if (phase === "Session établie") {
      this.policy.success();
      this.d.onBanner(null);
      this.d.setStatus("connected");
      if (this.d.canFocus?.() ?? true) this.term.focus();
    }
  }

  private output(bytes: Uint8Array, parsed: () => void): void {
    const filter = this.d.editor?.filterOutput;
    if (!filter) {
      this.out.write(bytes, parsed);
      return;
    }
    // What the filter holds back is done with too, in its place in the order.
    const out = filter(bytes);
    this.out.write(out && out.length > 0 ? out : "", parsed);
  }

  private exit(reason: string, retryable: boolean): void {
    this.live = null;
    this.d.onLiveSession(null);
    this.d.editor?.sessionEnded?.();
    this.out.write("\r\n" + dim(`[session terminée — ${reason}]`));
    this.d.setStatus("closed");
    if (retryable) this.reconnectPath(reason);
  }

  private reconnectPath(reason: string): void {
    if (!this.d.autoReconnect()) {
      this.d.onBanner({ reason, waiting: false });
      return;
    }
    const planned = this.policy.schedule(() => this.connect());
    if (!planned) {
      this.out.write(dim(RECONNECT_GIVEN_UP));
      this.d.onBanner({ reason, waiting: false });
      return;
    }
    this.out.write(dim(reconnectDelayMessage(planned.delay, planned.attempt)));
    this.d.onBanner({ reason, waiting: true });
    this.d.setStatus("connecting");
  }
}
