import { describe, expect, it } from "vitest";
import { TERMINAL_THEMES, clampTerminalFontSize, resolveTerminalTheme, terminalAppearance } from "./terminalThemes";

describe("terminal themes", () => {
  it("lists twelve themes in settings order with complete palettes", () => {
    expect(TERMINAL_THEMES.map((t) => t.id)).toEqual([
      "halvex-dark", "halvex-light", "alert", "dracula", "nord", "one-dark",
      "catppuccin", "gruvbox", "monokai", "solarized-dark", "solarized-light", "github-light",
    ]);
    for (const t of TERMINAL_THEMES) {
      expect(Object.keys(t.colors)).toHaveLength(21);
      for (const v of Object.values(t.colors)) expect(v).toMatch(/^(#[0-9A-F]{6}|rgba\([\d.,]+\))$/);
    }
    expect(TERMINAL_THEMES.filter((t) => t.light).map((t) => t.id)).toEqual(["halvex-light", "solarized-light", "github-light"]);
  });

  it("draws brand themes on their panel and the others on their background", () => {
    const dark = resolveTerminalTheme("halvex-dark", null);
    expect(dark.colors.background).toBe("rgba(0,0,0,0)");
    expect(dark.panel).toBe("rgba(14, 18, 28, 0.90)");
    const nord = resolveTerminalTheme("nord", null);
    expect(nord.panel).toBe("#2E3440");
    expect(nord.colors.brightCyan).toBe("#8FBCBB");
  });

  it.each([
    ["dracula", "nord", "dracula"],
    ["unknown", "nord", "nord"],
    ["auto", "gruvbox", "gruvbox"],
    ["", "unknown", "halvex-dark"],
    [undefined, undefined, "halvex-dark"],
  ])("connection %s, settings %s → %s", (conn, settings, id) => {
    expect(resolveTerminalTheme(conn, settings).id).toBe(id);
  });

  it.each([
    [13, 13], [8, 9], [25, 24], [12.6, 13], [9.4, 9], [Number.NaN, 13],
  ])("font size %s → %s", (input, out) => {
    expect(clampTerminalFontSize(input)).toBe(out);
  });

  it("defaults the appearance to 13 px and the brand theme", () => {
    expect(terminalAppearance(null, null)).toMatchObject({ fontSize: 13, theme: { id: "halvex-dark" } });
    expect(terminalAppearance({ terminalTheme: "monokai" }, { terminalFontSize: 30 })).toMatchObject({ fontSize: 24, theme: { id: "monokai" } });
  });
});
