// The keyboard shortcuts of the window, each with its effect (table in src/test/controlSweep.tsx).
import { describe, it } from "vitest";
import { SHORTCUTS, pressShortcut } from "../test/controlSweep";

describe("keyboard shortcuts", () => {
  it.each(SHORTCUTS.map((s) => [s.keys, s.where, s] as const))("%s in the %s", (_keys, _where, s) => pressShortcut(s));
});
