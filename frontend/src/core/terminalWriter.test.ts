import { describe, expect, it } from "vitest";
import { TerminalWriter } from "./terminalWriter";

// An emulator that parses only when told to, like xterm.js between frames.
class SlowTerm {
  parsed: string[] = [];
  pending: Array<[string, () => void]> = [];
  write(data: string | Uint8Array, cb?: () => void) {
    this.pending.push([typeof data === "string" ? data : new TextDecoder().decode(data), cb ?? (() => undefined)]);
  }
  get unparsed() {
    return this.pending.reduce((n, [d]) => n + d.length, 0);
  }
  parseAll() {
    while (this.pending.length) {
      const [d, cb] = this.pending.shift()!;
      this.parsed.push(d);
      cb();
    }
  }
}

describe("TerminalWriter", () => {
  it("keeps what the emulator has not parsed under the high-water mark, in order, nothing lost", () => {
    const term = new SlowTerm();
    const w = new TerminalWriter(term, 10);
    const chunks = Array.from({ length: 50 }, (_, i) => `<${String(i).padStart(2, "0")}>`);
    for (const c of chunks) {
      w.write(c);
      expect(term.unparsed).toBeLessThan(10 + 4);
    }
    expect(w.queued).toBeGreaterThan(0);
    for (let guard = 0; term.pending.length && guard < 100; guard += 1) term.parseAll();
    expect(term.parsed.join("")).toBe(chunks.join(""));
    expect(w.queued).toBe(0);
  });

  it("mixes text and bytes in arrival order and stops after dispose", () => {
    const term = new SlowTerm();
    const w = new TerminalWriter(term, 4);
    w.write("ab");
    w.write(new TextEncoder().encode("cd"));
    w.write("ef");
    w.dispose();
    w.write("gh");
    term.parseAll();
    expect(term.parsed.join("")).toBe("abcd");
  });
});
