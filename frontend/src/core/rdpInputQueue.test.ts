import { describe, expect, it } from "vitest";
import { RdpInputQueue, splitForCalls, lowLevelWeight } from "./rdpInputQueue";
import type { RdpInputEvent } from "./rdpKeys";

function rig() {
  const frames: (() => void)[] = [];
  const sent: RdpInputEvent[][] = [];
  const q = new RdpInputQueue(
    { request: (cb) => frames.push(cb), cancel: () => frames.splice(0) },
    (events) => sent.push(events),
  );
  return { q, frames, sent };
}

describe("RdpInputQueue", () => {
  it("two moves and a click in one frame send one move, the click's move and the button, in one call", () => {
    const { q, frames, sent } = rig();
    q.push({ type: "mouseMove", x: 1, y: 1 });
    q.push({ type: "mouseMove", x: 2, y: 2 });
    q.push({ type: "mouseMove", x: 3, y: 3 }, { type: "mouseButton", button: 0, pressed: true });
    expect(frames).toHaveLength(1);
    expect(sent).toEqual([]);
    frames.shift()!();
    expect(sent).toEqual([[{ type: "mouseMove", x: 3, y: 3 }, { type: "mouseButton", button: 0, pressed: true }]]);
  });

  it("a move after another event is kept", () => {
    const { q, frames, sent } = rig();
    q.push({ type: "mouseMove", x: 1, y: 1 }, { type: "mouseButton", button: 0, pressed: true }, { type: "mouseMove", x: 5, y: 5 });
    frames.shift()!();
    expect(sent[0]).toHaveLength(3);
  });

  it("a queue beyond 255 low-level events leaves in several calls, in order, within the frame", () => {
    const { q, frames, sent } = rig();
    const keys: RdpInputEvent[] = Array.from({ length: 300 }, (_, i) => ({ type: "key", scancode: 30, extended: false, pressed: i % 2 === 0 }));
    q.push(...keys);
    frames.shift()!();
    expect(sent.length).toBeGreaterThan(1);
    expect(sent.flat()).toEqual(keys);
    for (const call of sent) expect(call.reduce((s, e) => s + lowLevelWeight(e), 0)).toBeLessThanOrEqual(255);
  });

  it("after dispose nothing leaves and the pending frame is cancelled", () => {
    const { q, frames, sent } = rig();
    q.push({ type: "mouseMove", x: 1, y: 1 });
    q.dispose();
    expect(frames).toEqual([]);
    q.push({ type: "mouseMove", x: 2, y: 2 });
    q.flush();
    expect(sent).toEqual([]);
  });
});

describe("splitForCalls", () => {
  it("wheel events count three each", () => {
    const wheels: RdpInputEvent[] = Array.from({ length: 86 }, () => ({ type: "wheel", deltaY: -120, x: 0, y: 0 }));
    expect(splitForCalls(wheels).map((c) => c.length)).toEqual([85, 1]);
  });
});
