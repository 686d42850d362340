// Decodes frame batches off the main thread: base64, LZ4 and the rectangle headers. The pixels go
// back as one transferred buffer, so a full-screen change costs the page only its painting.
import { decodeBase64Bytes } from "../api/transport";
import { decodeFrameBatch } from "../core/rdpFrames";
import type { DecoderReply, DecoderRequest } from "./frameDecoderMessages";

type WorkerScope = {
  onmessage: ((e: MessageEvent<DecoderRequest>) => void) | null;
  postMessage(message: DecoderReply, transfer?: Transferable[]): void;
};

const scope = self as unknown as WorkerScope;

scope.onmessage = (e) => {
  const { id, data } = e.data;
  try {
    const rects = decodeFrameBatch(decodeBase64Bytes(data));
    const buffer = rects.length > 0 ? (rects[0].pixels.buffer as ArrayBuffer) : new ArrayBuffer(0);
    const boxes = rects.map((r) => [r.x, r.y, r.w, r.h, r.pixels.byteOffset] as [number, number, number, number, number]);
    scope.postMessage({ id, buffer, boxes }, [buffer]);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
