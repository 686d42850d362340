// Component tests in Debian's Chromium (never a downloaded browser): src/**/*.browser.test.tsx.
import { defineConfig } from "vitest/config";
import { playwright } from "@vitest/browser-playwright";

const executablePath = process.env.HZ_CHROMIUM ?? "/usr/bin/chromium";
const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

export default defineConfig({
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    include: ["src/**/*.browser.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    browser: {
      enabled: true,
      headless: true,
      screenshotFailures: false,
      provider: playwright({
        launchOptions: { executablePath, args: asRoot ? ["--no-sandbox"] : [] },
      }),
      instances: [{ browser: "chromium", viewport: { width: 1280, height: 800 } }],
    },
  },
});
