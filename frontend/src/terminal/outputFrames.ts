// The frame clock of terminal output: the next animation frame, or a timer when frames stall (a
// hidden or minimised window gets none, and the remote side must not stop for it).
import type { FrameScheduler, TextBytes } from "../core/terminalWriter";

const STALLED_FRAME_MS = 100;

export const nextOutputFrame: FrameScheduler = (fn) => {
  let settled = false;
  let frame = 0;
  const stop = () => {
    settled = true;
    if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  const run = () => {
    if (settled) return;
    stop();
    fn();
  };
  const timer = setTimeout(run, STALLED_FRAME_MS);
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(run);
  return stop;
};

const encoder = new TextEncoder();
export const utf8Bytes: TextBytes = (text) => encoder.encode(text);
