// The core's RdpFrameBatch as the pane reads it: [u32 LE size][LZ4 block] holding
// u16 count, count × {x, y, w, h} (u16 LE), then each rectangle's RGBA rows in header order.
// A decoding error throws with its French text; the caller acknowledges the batch anyway.

export class Lz4Error extends Error {}

const TRUNCATED = "lz4: entrée tronquée";

// Below this a byte loop beats the call overhead of set/copyWithin.
const SHORT_COPY = 32;

/** LZ4 block decoding, the expected output size in the first 4 bytes (little-endian). */
export function lz4BlockDecode(input: Uint8Array): Uint8Array {
  const end = input.length;
  if (end < 4) throw new Lz4Error(TRUNCATED);
  const size = (input[0] | (input[1] << 8) | (input[2] << 16) | (input[3] << 24)) >>> 0;
  const out = new Uint8Array(size);
  let ip = 4;
  let op = 0;
  while (ip < end) {
    const token = input[ip++];
    let literals = token >>> 4;
    if (literals === 15) {
      let b: number;
      do {
        if (ip >= end) throw new Lz4Error(TRUNCATED);
        b = input[ip++];
        literals += b;
      } while (b === 255);
    }
    if (literals > 0) {
      if (ip + literals > end || op + literals > size) throw new Lz4Error("lz4: littéraux hors limites");
      if (literals <= SHORT_COPY) {
        for (let i = 0; i < literals; i++) out[op + i] = input[ip + i];
      } else {
        out.set(input.subarray(ip, ip + literals), op);
      }
      ip += literals;
      op += literals;
    }
    // The last sequence has no match.
    if (ip >= end) break;
    if (ip + 2 > end) throw new Lz4Error(TRUNCATED);
    const offset = input[ip] | (input[ip + 1] << 8);
    ip += 2;
    if (offset === 0 || offset > op) throw new Lz4Error("lz4: décalage invalide");
    let length = token & 15;
    if (length === 15) {
      let b: number;
      do {
        if (ip >= end) throw new Lz4Error(TRUNCATED);
        b = input[ip++];
        length += b;
      } while (b === 255);
    }
    length += 4;
    if (op + length > size) throw new Lz4Error("lz4: correspondance hors limites");
    const from = op - offset;
    if (length <= SHORT_COPY) {
      // Byte by byte also repeats an overlapping pattern as LZ4 means it.
      for (let i = 0; i < length; i++) out[op + i] = out[from + i];
    } else if (offset >= length) {
      out.copyWithin(op, from, from + length);
    } else {
      // Overlapping: each step copies what is already there, so the pattern doubles.
      let copied = 0;
      while (copied < length) {
        const step = Math.min(length - copied, offset + copied);
        out.copyWithin(op + copied, from, from + step);
        copied += step;
      }
    }
    op += length;
  }
  if (op !== size) throw new Lz4Error("lz4: taille inattendue");
  return out;
}

/** One rectangle of a batch; `pixels` is a view into the batch, w × h × 4 bytes. */
export interface FrameRect {
  x: number;
  y: number;
  w: number;
  h: number;
  pixels: Uint8Array;
}

/**
 * The rectangles of one uncompressed batch, in header order. A rectangle whose pixels run past
 * the end ends the batch there, silently; headers that do not fit are an error.
 */
export function readFrameBatch(batch: Uint8Array): FrameRect[] {
  if (batch.length < 2) throw new Error("lot d'images tronqué");
  const u16 = (at: number) => batch[at] | (batch[at + 1] << 8);
  const count = u16(0);
  let pos = 2 + 8 * count;
  if (pos > batch.length) throw new Error("lot d'images tronqué");
  const rects: FrameRect[] = [];
  for (let i = 0; i < count; i++) {
    const at = 2 + 8 * i;
    const x = u16(at);
    const y = u16(at + 2);
    const w = u16(at + 4);
    const h = u16(at + 6);
    const bytes = w * h * 4;
    if (pos + bytes > batch.length) break;
    rects.push({ x, y, w, h, pixels: batch.subarray(pos, pos + bytes) });
    pos += bytes;
  }
  return rects;
}

/** Packed bytes (after base64) to rectangles: LZ4, then the batch layout. */
export function decodeFrameBatch(packed: Uint8Array): FrameRect[] {
  return readFrameBatch(lz4BlockDecode(packed));
}
