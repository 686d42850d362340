import { describe, expect, it, vi } from "vitest";
import { LinkedInputRouter, type SplitState } from "./linkedInput";
import { WheelSessionCycler } from "./wheelCycler";
import { dragStarted, isSessionShown, showDropZone } from "./tabDrag";
import { dockedPosition, loadPlacement, nearestEdge, parsePlacement, placementForDrop } from "./switcherPlacement";

describe("LinkedInputRouter", () => {
  const linked: SplitState = { split: { left: "a", right: "b" }, inputLinked: true, activeSessionId: "a" };

  it("forwards to the other side only while the split is linked and shown", () => {
    let state = linked;
    const r = new LinkedInputRouter(() => state);
    const a = vi.fn();
    const b = vi.fn();
    r.register("a", a);
    r.register("b", b);
    r.forward("a", "x");
    r.forward("b", "y");
    expect(b).toHaveBeenCalledWith("x");
    expect(a).toHaveBeenCalledWith("y");

    for (const s of [
      { ...linked, inputLinked: false },
      { ...linked, activeSessionId: "c" },
      { ...linked, split: null },
    ]) {
      state = s;
      r.forward("a", "z");
    }
    expect(b).toHaveBeenCalledTimes(1);
    state = linked;
    r.forward("c", "z");
    expect(a).toHaveBeenCalledTimes(1);
  });

  it("undo leaves a newer registration in place", () => {
    const r = new LinkedInputRouter(() => linked);
    const old = vi.fn();
    const fresh = vi.fn();
    const undoOld = r.register("b", old);
    r.register("b", fresh);
    undoOld();
    r.forward("a", "k");
    expect(fresh).toHaveBeenCalledWith("k");
    expect(old).not.toHaveBeenCalled();
  });
});

describe("WheelSessionCycler", () => {
  function make(horizontalOnly: boolean, overflows = false) {
    let t = 0;
    const cycle = vi.fn();
    const c = new WheelSessionCycler({ horizontalOnly, overflows: () => overflows, cycle, now: () => t });
    const wheel = (deltaX: number, deltaY: number, at: number, ctrlKey = false) => {
      t = at;
      const preventDefault = vi.fn();
      c.handle({ deltaX, deltaY, ctrlKey, preventDefault });
      return preventDefault;
    };
    return { cycle, wheel };
  }

  it("moves one session per gesture however long the swipe", () => {
    const { cycle, wheel } = make(true);
    for (let i = 0; i < 20; i += 1) wheel(40, 0, i * 100);
    expect(cycle).toHaveBeenCalledTimes(1);
    expect(cycle).toHaveBeenCalledWith(1);
    for (let i = 0; i < 5; i += 1) wheel(-40, 0, 2000 + 221 + i * 50);
    expect(cycle).toHaveBeenCalledTimes(2);
    expect(cycle).toHaveBeenLastCalledWith(-1);
  });

  it("ignores pinch zoom, vertical strokes on the strip and an overflowing strip", () => {
    const strip = make(true);
    expect(strip.wheel(200, 0, 0, true)).not.toHaveBeenCalled();
    expect(strip.wheel(0, 200, 1000)).not.toHaveBeenCalled();
    expect(strip.cycle).not.toHaveBeenCalled();
    const over = make(true, true);
    expect(over.wheel(200, 0, 0)).not.toHaveBeenCalled();
    expect(over.cycle).not.toHaveBeenCalled();
    const bar = make(false);
    expect(bar.wheel(0, 130, 0)).toHaveBeenCalled();
    expect(bar.cycle).toHaveBeenCalledWith(1);
  });
});

describe("tab drag and split", () => {
  it("starts a drag from 8 px", () => {
    expect(dragStarted({ x: 10, y: 10 }, { x: 17, y: 10 })).toBe(false);
    expect(dragStarted({ x: 10, y: 10 }, { x: 18, y: 10 })).toBe(true);
    expect(dragStarted({ x: 0, y: 0 }, { x: 5, y: 6 })).toBe(false);
    expect(dragStarted({ x: 0, y: 0 }, { x: 6, y: 6 })).toBe(true);
  });

  it("offers the drop zone for two different terminal sessions only", () => {
    const s = [
      { id: "a", protocol: "ssh" },
      { id: "b", protocol: "serial" },
      { id: "r", protocol: "rdp" },
    ];
    expect(showDropZone(s, "b", "a")).toBe(true);
    expect(showDropZone(s, "a", "a")).toBe(false);
    expect(showDropZone(s, "r", "a")).toBe(false);
    expect(showDropZone(s, "a", "r")).toBe(false);
    expect(showDropZone(s, null, "a")).toBe(false);
  });

  it("shows the split only while one of its sides is active", () => {
    const split = { left: "a", right: "b" };
    expect(isSessionShown("b", split, "a")).toBe(true);
    expect(isSessionShown("a", split, "c")).toBe(false);
    expect(isSessionShown("c", split, "c")).toBe(true);
  });
});

describe("full-screen bar placement", () => {
  it.each([
    [null, "left", 0.5],
    ['{"edge":"middle","pos":0.5}', "left", 0.5],
    ['{"edge":"top","pos":"x"}', "left", 0.5],
    ['{"edge":"top","pos":2}', "top", 0.95],
    ['{"edge":"right","pos":0.01}', "right", 0.05],
    ["not json", "left", 0.5],
  ])("%s gives %s at %s", (raw, edge, pos) => {
    expect(parsePlacement(raw)).toEqual({ edge, pos });
  });

  it("tolerates a storage that throws", () => {
    const storage = { getItem: () => { throw new Error("denied"); } };
    expect(loadPlacement(storage)).toEqual({ edge: "left", pos: 0.5 });
  });

  it("docks to the nearest edge, ties in the order top, bottom, left, right", () => {
    expect(nearestEdge(10, 30, 1000, 800)).toBe("left");
    expect(nearestEdge(30, 10, 1000, 800)).toBe("top");
    expect(nearestEdge(10, 10, 1000, 800)).toBe("top");
    expect(nearestEdge(990, 790, 1000, 800)).toBe("bottom");
    expect(nearestEdge(0, 400, 1000, 800)).toBe("left");
    expect(placementForDrop(995, 400, 1000, 800)).toEqual({ edge: "right", pos: 0.5 });
    expect(placementForDrop(999.5, 799, 1000, 800)).toEqual({ edge: "right", pos: 0.95 });
  });

  it("clamps the docked bar inside the window", () => {
    const bar = { width: 60, height: 300 };
    const win = { width: 1000, height: 800 };
    expect(dockedPosition({ edge: "left", pos: 0.5 }, bar, win, false)).toEqual({ left: 8, top: 250 });
    expect(dockedPosition({ edge: "right", pos: 0.05 }, bar, win, false)).toEqual({ left: 932, top: 8 });
    expect(dockedPosition({ edge: "top", pos: 0.5 }, { width: 300, height: 50 }, win, true)).toEqual({ left: 350, top: 70 });
    expect(dockedPosition({ edge: "bottom", pos: 0.95 }, { width: 300, height: 50 }, win, false)).toEqual({ left: 692, top: 742 });
  });
});
