import { describe, expect, it } from "vitest";
import { TerminalWriter, type FrameScheduler } from "./terminalWriter";

const text = (d: string | Uint8Array) => (typeof d === "string" ? d : new TextDecoder().decode(d));
const bytes = (t: string) => new TextEncoder().encode(t);

// An emulator that parses only when told to, like xterm.js between tasks.
class SlowTerm {
  writes: string[] = [];
  parsed: string[] = [];
  pending: Array<[string, () => void]> = [];
  write(data: string | Uint8Array, cb?: () => void) {
    this.writes.push(text(data));
    this.pending.push([text(data), cb ?? (() => undefined)]);
  }
  get unparsed() {
    return this.pending.reduce((n, [d]) => n + d.length, 0);
  }
  parseOne() {
    const [d, cb] = this.pending.shift()!;
    this.parsed.push(d);
    cb();
  }
  parseAll() {
    while (this.pending.length) this.parseOne();
  }
}

// A frame clock the test advances by hand.
class Frames {
  queue: Array<() => void> = [];
  schedule: FrameScheduler = (fn) => {
    const entry = () => fn();
    this.queue.push(entry);
    return () => {
      this.queue = this.queue.filter((e) => e !== entry);
    };
  };
  tick() {
    const q = this.queue;
    this.queue = [];
    for (const f of q) f();
  }
}

function make(highWater?: number) {
  const term = new SlowTerm();
  const frames = new Frames();
  const w = new TerminalWriter(term, frames.schedule, bytes, highWater);
  return { term, frames, w };
}

describe("TerminalWriter", () => {
  it("a write at rest goes straight in; what follows within the frame becomes one write at the next frame", () => {
    const { term, frames, w } = make();
    w.write("$ ");
    expect(term.writes).toEqual(["$ "]);
    w.write(bytes("a"));
    w.write("b");
    w.write(bytes("c"));
    expect(term.writes).toEqual(["$ "]);
    expect(w.queued).toBe(3);
    frames.tick();
    expect(term.writes).toEqual(["$ ", "abc"]);
    term.parseAll();
    frames.tick();
    frames.tick();
    w.write("d");
    expect(term.writes, "at rest again once a frame passed with nothing").toEqual(["$ ", "abc", "d"]);
  });

  it("each done runs once its data is parsed, in write order, empty writes included", () => {
    const { term, frames, w } = make();
    const done: string[] = [];
    w.write("a", () => done.push("a"));
    w.write("b", () => done.push("b"));
    w.write("", () => done.push("held"));
    w.write("c", () => done.push("c"));
    frames.tick();
    expect(done).toEqual([]);
    term.parseOne();
    expect(done).toEqual(["a"]);
    term.parseOne();
    expect(done).toEqual(["a", "b", "held", "c"]);
    // At rest, nothing to parse: done at once.
    frames.tick();
    w.write("", () => done.push("now"));
    expect(done.at(-1)).toBe("now");
  });

  it("whatever the interleaving of frames and parsing: nothing lost, in order, every done once, unparsed under the mark", () => {
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let round = 0; round < 50; round += 1) {
      const { term, frames, w } = make(16);
      const written: string[] = [];
      const done: number[] = [];
      for (let i = 0; i < 200; i += 1) {
        const chunk = `<${i}>`;
        written.push(chunk);
        w.write(random() < 0.5 ? chunk : bytes(chunk), () => done.push(i));
        const r = random();
        if (r < 0.3) frames.tick();
        else if (r < 0.5 && term.pending.length) term.parseOne();
        // A write is handed only while what is unparsed is under the mark.
        const last = term.pending.at(-1)?.[0].length ?? 0;
        expect(term.unparsed - last).toBeLessThan(16);
      }
      for (let guard = 0; (term.pending.length || w.queued) && guard < 1000; guard += 1) {
        frames.tick();
        term.parseAll();
      }
      expect(term.parsed.join("")).toBe(written.join(""));
      expect(done).toEqual(written.map((_, i) => i));
    }
  });

  it("over the high-water mark it waits for the emulator, not for a frame", () => {
    const { term, frames, w } = make(4);
    w.write("12345");
    w.write("6");
    frames.tick();
    expect(term.writes, "5 unparsed, over the mark of 4").toEqual(["12345"]);
    term.parseAll();
    frames.tick();
    expect(term.writes).toEqual(["12345", "6"]);
  });

  it("after dispose nothing is written and no done runs", () => {
    const { term, frames, w } = make();
    const done: string[] = [];
    w.write("a", () => done.push("a"));
    w.write("b", () => done.push("b"));
    w.dispose();
    w.write("c", () => done.push("c"));
    frames.tick();
    term.parseAll();
    expect(term.writes).toEqual(["a"]);
    expect(done).toEqual([]);
    expect(frames.queue).toEqual([]);
  });
});
