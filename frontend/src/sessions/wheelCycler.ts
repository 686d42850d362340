// Two-finger swipe over the tab strip or the full-screen bar switches sessions.

export const WHEEL_GESTURE_GAP_MS = 220;
export const WHEEL_GESTURE_THRESHOLD = 120;

type WheelLike = Pick<WheelEvent, "deltaX" | "deltaY" | "ctrlKey" | "preventDefault">;

export type WheelCyclerOptions = {
  /** Tab strip: horizontal gestures only, and none while the strip itself scrolls. */
  horizontalOnly: boolean;
  overflows?: () => boolean;
  cycle(direction: 1 | -1): void;
  now?: () => number;
};

export class WheelSessionCycler {
  private sum = 0;
  private open = true;
  private last = -Infinity;

  constructor(private readonly o: WheelCyclerOptions) {}

  handle(ev: WheelLike): void {
    if (ev.ctrlKey) return;
    const horizontal = Math.abs(ev.deltaX) >= Math.abs(ev.deltaY);
    if (this.o.horizontalOnly && (!horizontal || this.o.overflows?.())) return;
    const value = horizontal ? ev.deltaX : ev.deltaY;
    if (value === 0) return;
    ev.preventDefault();
    const now = (this.o.now ?? Date.now)();
    if (now - this.last > WHEEL_GESTURE_GAP_MS) {
      this.sum = 0;
      this.open = true;
    }
    this.last = now;
    if (!this.open) return;
    this.sum += value;
    if (Math.abs(this.sum) >= WHEEL_GESTURE_THRESHOLD) {
      this.o.cycle(this.sum > 0 ? 1 : -1);
      this.open = false;
    }
  }
}

export function stripOverflows(el: { scrollWidth: number; clientWidth: number }): boolean {
  return el.scrollWidth > el.clientWidth + 1;
}
