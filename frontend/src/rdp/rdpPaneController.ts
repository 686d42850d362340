// Life of one RDP desktop tab: open, frame batches (each acknowledged once, painted or not),
// status lines, exit and reconnection, resizing to the pane, and the input queue.
import type { RdpHandlers, RdpInputEvent, RdpOpenOptions, RdpOpenResult } from "../api/types";
import { errorText } from "../core/vaultDoc";
import { followsStage, rdpDesktopSize, resizeWorthSending, type RdpDisplaySetting, type StageSize } from "../core/rdpDesktop";
import { HeldKeys, keyChord, runBoxCommand, type WindowsAction } from "../core/rdpKeys";
import { RdpInputQueue, type FrameScheduler } from "../core/rdpInputQueue";
import type { SessionStatus } from "../store/appStore";
import { RECONNECT_GIVEN_UP, ReconnectPolicy, isRetryableMessage, reconnectDelayMessage } from "../sessions/reconnectPolicy";

export type RdpPaneApi = {
  openRdp(opts: RdpOpenOptions, handlers: RdpHandlers): Promise<RdpOpenResult>;
  sendRdpInput(sessionId: string, events: RdpInputEvent[]): Promise<unknown>;
  resizeRdp(sessionId: string, width: number, height: number, scale?: number): Promise<unknown>;
  closeRdp(sessionId: string): Promise<unknown>;
};

export type RdpPaneView = {
  lines: string[];
  error: string | null;
  exitReason: string | null;
  painted: boolean;
  pending: boolean;
  live: boolean;
  width: number;
  height: number;
};

type Timers = {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

export type RdpPaneDeps = {
  api: RdpPaneApi;
  connectionId: string;
  /** Read live: the connection's display setting. */
  display(): RdpDisplaySetting | undefined;
  /** The stage in CSS pixels and the device pixel ratio. */
  stage(): StageSize & { ratio?: number };
  setStatus(status: SessionStatus): void;
  pushToast(message: string): void;
  autoReconnect(): boolean;
  /** Paints one batch's base64 text; answers (or resolves to) the number of rectangles painted. */
  paint(data: string): number | Promise<number>;
  onView(view: RdpPaneView): void;
  frames: FrameScheduler;
  policy?: ReconnectPolicy;
  timers?: Timers;
};

export const RESIZE_CALM_MS = 500;
export const RUN_BOX_DELAY_MS = 800;
const MAX_LINES = 8;

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class RdpPaneController {
  private live: string | null = null;
  private dead = false;
  private attempt = 0;
  private readonly policy: ReconnectPolicy;
  private readonly timers: Timers;
  private readonly queue: RdpInputQueue;
  private readonly held = new HeldKeys();
  private resizeTimer: unknown = null;
  private readonly later = new Set<unknown>();
  private view: RdpPaneView = { lines: [], error: null, exitReason: null, painted: false, pending: false, live: false, width: 0, height: 0 };

  constructor(private readonly d: RdpPaneDeps) {
    this.policy = d.policy ?? new ReconnectPolicy();
    this.timers = d.timers ?? realTimers;
    this.queue = new RdpInputQueue(d.frames, (events) => {
      const id = this.live;
      if (id) d.api.sendRdpInput(id, events).catch(() => undefined);
    });
  }

  get sessionId(): string | null {
    return this.live;
  }

  get state(): RdpPaneView {
    return this.view;
  }

  start(): void {
    this.connect();
  }

  /** Queued for the next animation frame. */
  input(...events: RdpInputEvent[]): void {
    if (this.dead) return;
    this.held.note(events);
    this.queue.push(...events);
  }

  /** The canvas lost the focus: nothing may stay pressed on the server. */
  releaseKeys(): void {
    if (this.dead) return;
    this.queue.push(...this.held.releaseAll());
  }

  /** Windows+R, then the command typed into the Run box. */
  runWindowsAction(action: WindowsAction, done?: () => void): void {
    this.input(...keyChord(["MetaLeft", "KeyR"]));
    const handle = this.timers.setTimeout(() => {
      this.later.delete(handle);
      this.input(...runBoxCommand(action.command));
      done?.();
    }, RUN_BOX_DELAY_MS);
    this.later.add(handle);
  }

  /** Every change of the stage restarts the wait; the resize goes after 500 ms of calm. */
  stageResized(): void {
    if (this.dead) return;
    if (this.resizeTimer !== null) this.timers.clearTimeout(this.resizeTimer);
    this.resizeTimer = this.timers.setTimeout(() => {
      this.resizeTimer = null;
      this.resizeToStage();
    }, RESIZE_CALM_MS);
  }

  private resizeToStage(): void {
    const id = this.live;
    if (!id || this.dead || !followsStage(this.d.display())) return;
    const stage = this.d.stage();
    if (stage.clientWidth <= 0) return;
    const size = rdpDesktopSize(this.d.display(), stage, stage.ratio);
    if (!resizeWorthSending(this.view, size)) return;
    this.d.api.resizeRdp(id, size.width, size.height, size.scale).catch(() => undefined);
  }

  /** The overlay's "Reconnecter". */
  reconnectNow(): void {
    if (this.dead) return;
    this.update({ pending: true });
    this.policy.runNow(() => this.connect());
  }

  dispose(): void {
    if (this.dead) return;
    this.dead = true;
    this.policy.cancel();
    this.queue.dispose();
    if (this.resizeTimer !== null) this.timers.clearTimeout(this.resizeTimer);
    for (const h of this.later) this.timers.clearTimeout(h);
    this.later.clear();
    const live = this.live;
    this.live = null;
    if (live) this.d.api.closeRdp(live).catch(() => undefined);
  }

  private update(patch: Partial<RdpPaneView>): void {
    if (this.dead) return;
    this.view = { ...this.view, ...patch };
    this.d.onView(this.view);
  }

  private line(text: string): void {
    this.update({ lines: [...this.view.lines, text].slice(-MAX_LINES) });
  }

  private connect(): void {
    if (this.dead) return;
    const attempt = ++this.attempt;
    const current = () => !this.dead && attempt === this.attempt;
    let exited = false;
    const stage = this.d.stage();
    const size = rdpDesktopSize(this.d.display(), stage, stage.ratio);
    const first = this.view.width === 0;
    this.update({ error: null, exitReason: null, ...(first ? { width: size.width, height: size.height } : {}) });
    this.d.setStatus("connecting");
    this.d.api
      .openRdp(
        { connectionId: this.d.connectionId, width: size.width, height: size.height, ...(size.scale ? { scale: size.scale } : {}) },
        {
          onStatus: (phase, detail) => {
            if (current()) this.status(phase, detail);
          },
          onMeta: (width, height) => {
            if (current() && (width !== this.view.width || height !== this.view.height)) this.update({ width, height });
          },
          onFrames: (data) => (current() ? this.frames(data) : undefined),
          onError: (message) => {
            if (!current()) return;
            this.update({ error: message });
            this.d.setStatus("error");
            this.d.pushToast(message);
          },
          onNotice: (message) => {
            if (current()) this.d.pushToast(message);
          },
          onExit: (reason, retryable) => {
            if (!current() || exited) return;
            exited = true;
            this.exit(reason, retryable);
          },
        },
      )
      .then(
        ({ sessionId }) => {
          if (this.dead || attempt !== this.attempt || exited) {
            // The tab went away (or moved on) meanwhile: no session may outlive it.
            if (!exited) this.d.api.closeRdp(sessionId).catch(() => undefined);
            return;
          }
          this.live = sessionId;
          this.update({ live: true });
        },
        (err) => {
          if (!current()) return;
          const message = errorText(err, "Connexion impossible");
          this.update({ error: message });
          this.d.setStatus("error");
          if (this.policy.attempts === 0) this.d.pushToast(message);
          if (isRetryableMessage(message)) this.reconnectPath();
          else this.update({ pending: false });
        },
      );
  }

  private frames(data: string): Promise<unknown> | undefined {
    const painted = this.d.paint(data);
    const mark = (n: number) => {
      if (n > 0 && !this.view.painted) this.update({ painted: true });
    };
    if (typeof painted === "number") {
      mark(painted);
      return undefined;
    }
    return painted.then(mark);
  }

  private status(phase: string, detail: string | undefined): void {
    this.line(detail ? `${phase} : ${detail}` : phase);
    if (phase === "Session établie") {
      this.policy.success();
      this.update({ pending: false });
      this.d.setStatus("connected");
    }
  }

  private exit(reason: string, retryable: boolean): void {
    this.live = null;
    this.update({ live: false, exitReason: reason });
    this.d.setStatus("closed");
    if (retryable) this.reconnectPath();
  }

  private reconnectPath(): void {
    if (!this.d.autoReconnect()) {
      this.update({ pending: false });
      return;
    }
    const planned = this.policy.schedule(() => this.connect());
    if (!planned) {
      this.line(RECONNECT_GIVEN_UP);
      this.update({ pending: false });
      return;
    }
    this.line(reconnectDelayMessage(planned.delay, planned.attempt));
    this.update({ pending: true });
    this.d.setStatus("connecting");
  }
}
