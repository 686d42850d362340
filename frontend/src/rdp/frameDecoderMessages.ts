// What the page and the frame decoding worker say to each other.
export type DecoderRequest = { id: number; data: string };
/** Rectangles as [x, y, w, h, byte offset in buffer]. */
export type DecoderReply =
  | { id: number; buffer: ArrayBuffer; boxes: [number, number, number, number, number][] }
  | { id: number; error: string };
