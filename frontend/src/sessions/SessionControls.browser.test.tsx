// No control of the session tabs, their toolbars, panes and menus leads nowhere (see src/test/controlSweep.tsx).
import { describe, it } from "vitest";
import { SESSION_SCREENS, sweep } from "../test/controlSweep";

describe("every control of the session tabs does something", () => {
  it.each(SESSION_SCREENS.map((s) => [s.name, s] as const))("%s", (_name, s) => sweep(s), 120_000);
});
