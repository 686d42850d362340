// RDP commands: the session with its frame batches (each acknowledged once), input and resizing.
import { StreamChannel, invokeCommand as invoke } from "./transport";
import type { RdpInputEvent } from "../core/rdpKeys";

export type { RdpInputEvent };

export interface RdpOpenOptions {
  connectionId: string;
  width: number;
  height: number;
  scale?: number;
}

export interface RdpHandlers {
  onStatus?: (phase: string, detail: string | undefined) => void;
  onMeta?: (width: number, height: number) => void;
  /**
   * Paints one frame batch (its base64 text); may throw or answer a promise that rejects. The batch
   * is acknowledged once, after the paint has ended either way.
   */
  onFrames?: (data: string, seq: number) => void | Promise<unknown>;
  onError?: (message: string) => void;
  onNotice?: (message: string) => void;
  onExit?: (reason: string, retryable: boolean) => void;
}

export interface RdpOpenResult {
  sessionId: string;
  width: number;
  height: number;
}

type RdpMessage =
  | { type: "status"; phase: string; detail?: string }
  | { type: "meta"; width: number; height: number }
  | { type: "frames"; seq: number; data: string }
  | { type: "error"; message: string }
  | { type: "notice"; message: string }
  | { type: "exit"; reason: string; retryable: boolean };

export class RdpCommands {
  async openRdp(opts: RdpOpenOptions, handlers: RdpHandlers): Promise<RdpOpenResult> {
    let sessionId: string | null = null;
    const pending: number[] = [];
    // Every batch is acknowledged exactly once: the core's flow control counts on it.
    const ack = (seq: number) => {
      if (sessionId === null) pending.push(seq);
      else invoke("rdp_frame_ack", { sessionId, seq }).catch(() => {});
    };
    const channel = new StreamChannel<RdpMessage>((m) => {
      switch (m.type) {
        case "status":
          handlers.onStatus?.(m.phase, m.detail);
          break;
        case "meta":
          handlers.onMeta?.(m.width, m.height);
          break;
        case "frames": {
          let painted: void | Promise<unknown>;
          try {
            painted = handlers.onFrames?.(m.data, m.seq);
          } catch {
            painted = undefined;
          }
          // A batch that could not be painted is dropped, but still frees its place.
          if (painted instanceof Promise) painted.then(() => ack(m.seq), () => ack(m.seq));
          else ack(m.seq);
          break;
        }
        case "error":
          handlers.onError?.(m.message);
          break;
        case "notice":
          handlers.onNotice?.(m.message);
          break;
        case "exit":
          handlers.onExit?.(m.reason, m.retryable);
          break;
      }
    });
    let answer: { sessionId: string; width: number; height: number };
    try {
      answer = await invoke("rdp_open", { opts, onEvent: channel });
    } catch (e) {
      channel.close();
      throw e;
    }
    sessionId = answer.sessionId;
    for (const seq of pending.splice(0)) ack(seq);
    return { sessionId: answer.sessionId, width: answer.width, height: answer.height };
  }

  sendRdpInput(sessionId: string, events: RdpInputEvent[]): Promise<null> {
    return invoke("rdp_input", { sessionId, events });
  }

  resizeRdp(sessionId: string, width: number, height: number, scale?: number): Promise<null> {
    return invoke("rdp_resize", { sessionId, width, height, scale: scale ?? null });
  }

  closeRdp(sessionId: string): Promise<null> {
    return invoke("rdp_close", { sessionId });
  }
}
