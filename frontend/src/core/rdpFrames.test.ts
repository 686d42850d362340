import { describe, expect, it } from "vitest";
import { decodeFrameBatch, lz4BlockDecode, readFrameBatch } from "./rdpFrames";

const sized = (n: number, ...block: number[]) => Uint8Array.from([n & 255, (n >> 8) & 255, (n >> 16) & 255, n >>> 24, ...block]);
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const text = (b: Uint8Array) => String.fromCharCode(...b);

// A small greedy LZ4 block writer (4-byte hash, last 5 bytes as literals): enough to make real
// blocks with long literals, long matches and overlapping matches for the round trip.
function lz4Encode(src: Uint8Array): Uint8Array {
  const out: number[] = [];
  const len = (n: number) => {
    for (; n >= 255; n -= 255) out.push(255);
    out.push(n);
  };
  const seen = new Map<number, number>();
  let anchor = 0;
  let i = 0;
  const limit = src.length - 5;
  while (i < limit) {
    const key = src[i] | (src[i + 1] << 8) | (src[i + 2] << 16) | (src[i + 3] << 24);
    const cand = seen.get(key);
    seen.set(key, i);
    if (cand === undefined || i - cand > 65535) {
      i++;
      continue;
    }
    let m = 4;
    while (i + m < limit && src[cand + m] === src[i + m]) m++;
    const lit = i - anchor;
    const ml = m - 4;
    out.push((Math.min(lit, 15) << 4) | Math.min(ml, 15));
    if (lit >= 15) len(lit - 15);
    for (let k = anchor; k < i; k++) out.push(src[k]);
    out.push((i - cand) & 255, (i - cand) >> 8);
    if (ml >= 15) len(ml - 15);
    i += m;
    anchor = i;
  }
  const lit = src.length - anchor;
  out.push(Math.min(lit, 15) << 4);
  if (lit >= 15) len(lit - 15);
  for (let k = anchor; k < src.length; k++) out.push(src[k]);
  return sized(src.length, ...out);
}

describe("lz4BlockDecode", () => {
  it("literals alone: 05 00 00 00, token 50, hello", () => {
    expect(text(lz4BlockDecode(sized(5, 0x50, ...ascii("hello"))))).toBe("hello");
  });

  it("an overlapping match repeats its pattern", () => {
    // "ab", then a match of 10 at offset 2, then the last literal.
    const block = sized(13, 0x26, ...ascii("ab"), 2, 0, 0x10, ...ascii("z"));
    expect(text(lz4BlockDecode(block))).toBe("ababababababz");
  });

  it("a long overlapping match (run of one byte) doubles to its length", () => {
    const block = sized(1 + 300 + 1, 0x1f, 7, 1, 0, 255, 300 - 4 - 15 - 255, 0x10, 9);
    const out = lz4BlockDecode(block);
    expect(out.length).toBe(302);
    expect(out.subarray(0, 301).every((b) => b === 7)).toBe(true);
    expect(out[301]).toBe(9);
  });

  it.each([
    ["fewer than 4 bytes", Uint8Array.from([5, 0, 0]), "lz4: entrée tronquée"],
    ["a size that the data does not reach", sized(6, 0x50, ...ascii("hello")), "lz4: taille inattendue"],
    ["literals past the input", sized(5, 0x50, ...ascii("hell")), "lz4: littéraux hors limites"],
    ["literals past the output size", sized(4, 0x50, ...ascii("hello")), "lz4: littéraux hors limites"],
    ["a literal length extension past the end", sized(20, 0xf0), "lz4: entrée tronquée"],
    ["one offset byte only", sized(8, 0x10, 65, 1), "lz4: entrée tronquée"],
    ["offset 0", sized(8, 0x10, 65, 0, 0), "lz4: décalage invalide"],
    ["offset beyond the bytes written", sized(8, 0x10, 65, 2, 0), "lz4: décalage invalide"],
    ["a match length extension past the end", sized(40, 0x1f, 65, 1, 0), "lz4: entrée tronquée"],
    ["a match past the output size", sized(4, 0x10, 65, 1, 0, 0x00), "lz4: correspondance hors limites"],
  ])("%s: %s", (_, input, message) => {
    expect(() => lz4BlockDecode(input)).toThrow(message);
  });

  it("round trip: what a real LZ4 writer makes decodes to its input", () => {
    let seed = 12345;
    const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 16;
    for (let round = 0; round < 30; round++) {
      const n = rnd() % 5000;
      const src = new Uint8Array(n);
      // Runs, repeats and noise, as screen rows have.
      for (let i = 0; i < n; ) {
        const kind = rnd() % 3;
        const span = 1 + (rnd() % 400);
        for (let k = 0; k < span && i < n; k++, i++) {
          src[i] = kind === 0 ? 0xff : kind === 1 && i >= 7 ? src[i - 7] : rnd() & 255;
        }
      }
      expect(lz4BlockDecode(lz4Encode(src))).toEqual(src);
    }
  });
});

function batch(rects: [number, number, number, number][], fill = (i: number) => i & 255): Uint8Array {
  const px = rects.reduce((s, [, , w, h]) => s + w * h * 4, 0);
  const out = new Uint8Array(2 + 8 * rects.length + px);
  const v = new DataView(out.buffer);
  v.setUint16(0, rects.length, true);
  rects.forEach(([x, y, w, h], i) => {
    v.setUint16(2 + 8 * i, x, true);
    v.setUint16(4 + 8 * i, y, true);
    v.setUint16(6 + 8 * i, w, true);
    v.setUint16(8 + 8 * i, h, true);
  });
  for (let i = 2 + 8 * rects.length; i < out.length; i++) out[i] = fill(i);
  return out;
}

describe("decodeFrameBatch", () => {
  it("the core's example batch: one rectangle {0, 0, 2, 1} with its eight bytes", () => {
    const b = Uint8Array.from([1, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0x0a, 0x14, 0x1e, 0xff, 0x28, 0x32, 0x3c, 0xff]);
    const rects = decodeFrameBatch(lz4Encode(b));
    expect(rects.map(({ x, y, w, h }) => [x, y, w, h])).toEqual([[0, 0, 2, 1]]);
    expect([...rects[0].pixels]).toEqual([0x0a, 0x14, 0x1e, 0xff, 0x28, 0x32, 0x3c, 0xff]);
  });

  it("rectangles come in header order, each with its own pixels", () => {
    const b = batch([[5, 6, 2, 2], [0, 0, 1, 3]]);
    const rects = readFrameBatch(b);
    expect(rects.map(({ x, y, w, h }) => [x, y, w, h])).toEqual([[5, 6, 2, 2], [0, 0, 1, 3]]);
    expect(rects[0].pixels.length).toBe(16);
    expect(rects[1].pixels[0]).toBe(b[2 + 16 + 16]);
  });

  it("a rectangle whose pixels run past the end stops the batch there, silently", () => {
    const b = batch([[0, 0, 2, 2], [0, 0, 4, 4]]).subarray(0, 2 + 16 + 16 + 10);
    expect(readFrameBatch(b).map((r) => r.w)).toEqual([2]);
  });

  it.each([
    ["no count", new Uint8Array(1)],
    ["headers that do not fit", batch([[0, 0, 1, 1], [0, 0, 1, 1]]).subarray(0, 12)],
  ])("%s is an error", (_, b) => {
    expect(() => readFrameBatch(b)).toThrow();
  });

  it("an empty batch (count 0) has no rectangle", () => {
    expect(decodeFrameBatch(lz4Encode(Uint8Array.from([0, 0])))).toEqual([]);
  });
});
