// Shared by the jsdom, Chromium and node runs.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// In Chromium, real input events drive the views outside act().
const inBrowser = typeof navigator !== "undefined" && !/jsdom|node/i.test(navigator.userAgent);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = !inBrowser;

afterEach(() => {
  cleanup();
});
