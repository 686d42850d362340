// Component tests in Debian's Chromium (never a downloaded browser): src/**/*.browser.test.tsx.
import { defineConfig } from "vitest/config";
import type { BrowserCommand } from "vitest/node";
import { playwright } from "@vitest/browser-playwright";
import { mkdirSync } from "node:fs";
import path from "node:path";

const executablePath = process.env.HZ_CHROMIUM ?? "/usr/bin/chromium";
const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

// Commands the tests call through `commands` of "vitest/browser" (typed in src/test/browserCommands.ts).
const setColorScheme: BrowserCommand<["light" | "dark"]> = async (ctx, scheme) => {
  await (ctx as unknown as { page: import("playwright").Page }).page.emulateMedia({ colorScheme: scheme });
};
const screenshotApp: BrowserCommand<[string]> = async (ctx, name) => {
  const dir = process.env.HZ_SCREENSHOTS;
  if (!dir) return "";
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  const c = ctx as unknown as { iframe: import("playwright").FrameLocator };
  await c.iframe.locator("body").screenshot({ path: file, animations: "disabled" });
  return file;
};

export default defineConfig({
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    include: ["src/**/*.browser.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    browser: {
      enabled: true,
      headless: true,
      screenshotFailures: false,
      commands: { setColorScheme, screenshotApp },
      provider: playwright({
        launchOptions: { executablePath, args: asRoot ? ["--no-sandbox"] : [] },
      }),
      instances: [{ browser: "chromium", viewport: { width: 1280, height: 800 } }],
    },
  },
});
