// Shared by the jsdom and Chromium runs.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// In Chromium, real input events drive the views outside act().
const inBrowser = !/jsdom/i.test(navigator.userAgent);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = !inBrowser;

afterEach(() => {
  cleanup();
});
