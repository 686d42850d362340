// No control of the library, its menus and dialogs leads nowhere (see src/test/controlSweep.tsx).
import { describe, it } from "vitest";
import { LIBRARY_SCREENS, sweep } from "../test/controlSweep";

describe("every control of the library does something", () => {
  it.each(LIBRARY_SCREENS.map((s) => [s.name, s] as const))("%s", (_name, s) => sweep(s), 120_000);
});
