import { describe, expect, it } from "vitest";
import { workerFrameDecoder } from "./frameDecoder";
import type { DecoderReply, DecoderRequest } from "./frameDecoderMessages";

// One rectangle {1, 2, 1, 1} of pixel 10 20 30 255, as the core packs it: 18 literal bytes.
const batch = [1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 10, 20, 30, 255];
const packed = btoa(String.fromCharCode(batch.length, 0, 0, 0, 0xe0, ...batch));

class FakeWorker {
  onmessage: ((e: MessageEvent<DecoderReply>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  posted: DecoderRequest[] = [];
  terminated = false;
  postMessage(m: DecoderRequest) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  reply(r: DecoderReply) {
    this.onmessage?.({ data: r } as MessageEvent<DecoderReply>);
  }
}

describe("workerFrameDecoder", () => {
  it("rectangles come back as views into the transferred buffer", async () => {
    const w = new FakeWorker();
    const d = workerFrameDecoder(w as unknown as Worker);
    const p = d.decode(packed);
    const buffer = new Uint8Array([0, 0, 0, 0, 1, 2, 3, 4]).buffer;
    w.reply({ id: w.posted[0].id, buffer, boxes: [[5, 6, 1, 1, 4]] });
    const rects = await p;
    expect(rects.map(({ x, y, w: width, h }) => [x, y, width, h])).toEqual([[5, 6, 1, 1]]);
    expect([...rects[0].pixels]).toEqual([1, 2, 3, 4]);
  });

  it("a decoding error in the worker rejects that batch only", async () => {
    const w = new FakeWorker();
    const d = workerFrameDecoder(w as unknown as Worker);
    const bad = d.decode("x");
    const good = d.decode(packed);
    w.reply({ id: w.posted[0].id, error: "lz4: entrée tronquée" });
    w.reply({ id: w.posted[1].id, buffer: new ArrayBuffer(0), boxes: [] });
    await expect(bad).rejects.toThrow("lz4: entrée tronquée");
    await expect(good).resolves.toEqual([]);
  });

  it("a worker that fails hands its waiting and later batches to the page", async () => {
    const w = new FakeWorker();
    const d = workerFrameDecoder(w as unknown as Worker);
    const waiting = d.decode(packed);
    w.onerror?.(new ErrorEvent("error"));
    expect(w.terminated).toBe(true);
    const later = d.decode(packed);
    for (const rects of [await waiting, await later]) {
      expect(rects.map(({ x, y, w: width, h }) => [x, y, width, h])).toEqual([[1, 2, 1, 1]]);
      expect([...rects[0].pixels]).toEqual([10, 20, 30, 255]);
    }
    expect(w.posted).toHaveLength(1);
  });
});
