// Frame batches to rectangles, in a worker when the page has workers, else inline. Replies come
// back in the order of the requests.
import { decodeBase64Bytes } from "../api/transport";
import { decodeFrameBatch, type FrameRect } from "../core/rdpFrames";
import FrameWorker from "./frameDecoder.worker?worker";
import type { DecoderReply, DecoderRequest } from "./frameDecoderMessages";

export interface FrameDecoder {
  decode(data: string): Promise<FrameRect[]>;
  dispose(): void;
}

export function inlineFrameDecoder(): FrameDecoder {
  return {
    decode: async (data) => decodeFrameBatch(decodeBase64Bytes(data)),
    dispose: () => undefined,
  };
}

// A worker that fails (it could not load, or it died) hands its batches to the inline decoder.
export function workerFrameDecoder(worker: Worker): FrameDecoder {
  const inline = inlineFrameDecoder();
  let next = 0;
  let broken = false;
  const waiting = new Map<number, { data: string; resolve(r: FrameRect[]): void; reject(e: unknown): void }>();
  worker.onmessage = (e: MessageEvent<DecoderReply>) => {
    const reply = e.data;
    const w = waiting.get(reply.id);
    if (!w) return;
    waiting.delete(reply.id);
    if ("error" in reply) {
      w.reject(new Error(reply.error));
      return;
    }
    w.resolve(
      reply.boxes.map(([x, y, width, height, offset]) => ({
        x,
        y,
        w: width,
        h: height,
        pixels: new Uint8Array(reply.buffer, offset, width * height * 4),
      })),
    );
  };
  worker.onerror = (e) => {
    e.preventDefault?.();
    broken = true;
    worker.terminate();
    const left = [...waiting.values()];
    waiting.clear();
    for (const w of left) inline.decode(w.data).then(w.resolve, w.reject);
  };
  return {
    decode(data) {
      if (broken) return inline.decode(data);
      const id = ++next;
      return new Promise<FrameRect[]>((resolve, reject) => {
        waiting.set(id, { data, resolve, reject });
        worker.postMessage({ id, data } satisfies DecoderRequest);
      });
    },
    dispose() {
      worker.terminate();
      for (const w of waiting.values()) w.reject(new Error("décodeur d'images arrêté"));
      waiting.clear();
    },
  };
}

/** One decoder per pane. */
export function makeFrameDecoder(): FrameDecoder {
  if (typeof Worker === "undefined") return inlineFrameDecoder();
  try {
    return workerFrameDecoder(new FrameWorker());
  } catch {
    return inlineFrameDecoder();
  }
}

/** Each rectangle replaces what the canvas held there: no blending. Answers how many were painted. */
export function paintRects(ctx: CanvasRenderingContext2D, rects: readonly FrameRect[]): number {
  let n = 0;
  for (const r of rects) {
    if (r.w === 0 || r.h === 0) continue;
    const px = new Uint8ClampedArray(r.pixels.buffer as ArrayBuffer, r.pixels.byteOffset, r.pixels.length);
    ctx.putImageData(new ImageData(px, r.w, r.h), r.x, r.y);
    n += 1;
  }
  return n;
}
