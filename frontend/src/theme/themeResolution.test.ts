import { afterEach, describe, expect, it, vi } from "vitest";
import { resolveTheme, storedTheme, wantedTheme } from "./themeResolution";

function mockScheme(media: string, matches: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({ media: media === "same" ? q : media, matches, addEventListener() {}, removeEventListener() {} }));
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("theme resolution", () => {
  it.each([
    // [vault theme, stored, expected wanted]
    ["light", "dark", "light"],
    [null, "light", "light"],
    [null, "sepia", "system"],
    [null, null, "system"],
    ["system", "light", "system"],
  ])("vault %j, stored %j -> %s", (vaultTheme, stored, wanted) => {
    if (stored) localStorage.setItem("halvex-remote.theme", stored);
    expect(wantedTheme(vaultTheme)).toBe(wanted);
  });

  it.each([
    ["same", false, "light"],
    ["same", true, "dark"],
    ["not all", false, "dark"],
  ])("system with query media %j matching %s -> %s", (media, matches, theme) => {
    mockScheme(media, matches);
    expect(resolveTheme("system")).toBe(theme);
    expect(resolveTheme("light")).toBe("light");
  });

  it("a failing storage gives no stored theme", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(storedTheme()).toBeNull();
    vi.restoreAllMocks();
  });
});
