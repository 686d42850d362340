// Fake time for tests: Date, timers and performance move only when the test says so.
import { vi } from "vitest";

export interface FakeClock {
  /** Moves time forward, running every timer that falls due. */
  advance(ms: number): Promise<void>;
  now(): number;
  restore(): void;
}

export function installFakeClock(start = Date.UTC(2026, 0, 1, 9, 0, 0)): FakeClock {
  vi.useFakeTimers({
    now: start,
    toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"],
  });
  return {
    advance: (ms) => vi.advanceTimersByTimeAsync(ms).then(() => undefined),
    now: () => Date.now(),
    restore: () => vi.useRealTimers(),
  };
}
