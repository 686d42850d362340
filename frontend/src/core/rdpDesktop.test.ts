import { describe, expect, it } from "vitest";
import { rdpDesktopSize, resizeWorthSending } from "./rdpDesktop";

describe("rdpDesktopSize", () => {
  it.each([
    ["ratio 1.5, stage 1001 × 700", undefined, 1001, 700, 1.5, { width: 1502, height: 1050, scale: 150 }],
    ["stage 0 × 0", { resolution: "fullscreen" }, 0, 0, 1, { width: 1280, height: 800 }],
    ["custom 5000 × 100", { resolution: "custom", customWidth: 5000, customHeight: 100 }, 800, 600, 1, { width: 4096, height: 200 }],
    ["custom without sizes", { resolution: "custom" }, 800, 600, 2, { width: 1600, height: 900 }],
    ["fixed 1921x1080", { resolution: "1921x1080" }, 800, 600, 1, { width: 1920, height: 1080 }],
    ["a malformed fixed size follows the stage", { resolution: "1920 x 1080" }, 1000, 700, 1, { width: 1000, height: 700 }],
    ["ratio 1.75", undefined, 1000, 600, 1.75, { width: 1750, height: 1050, scale: 175 }],
    ["ratio 2", undefined, 1000, 600, 2, { width: 2000, height: 1200, scale: 200 }],
    ["ratio 3.5 caps at 300", undefined, 1000, 600, 3.5, { width: 3500, height: 2100, scale: 300 }],
    ["ratio 1.2 sends no scale", undefined, 1000, 600, 1.2, { width: 1200, height: 720 }],
    ["no ratio counts as 1", undefined, 1001, 601, undefined, { width: 1000, height: 601 }],
    ["a tiny stage is held at 200", undefined, 50, 40, 1, { width: 200, height: 200 }],
  ])("%s", (_, display, w, h, ratio, want) => {
    expect(rdpDesktopSize(display, { clientWidth: w, clientHeight: h }, ratio)).toEqual(want);
  });
});

describe("resizeWorthSending", () => {
  it.each([
    [5, 5, false],
    [7, 0, false],
    [8, 0, true],
    [0, -8, true],
    [-7, 7, false],
  ])("a change of %i × %i px: %s", (dw, dh, want) => {
    expect(resizeWorthSending({ width: 1000, height: 700 }, { width: 1000 + dw, height: 700 + dh })).toBe(want);
  });
});
