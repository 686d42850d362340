// Server-side commands of the Chromium runner (vitest.browser.config.ts).
import { commands } from "vitest/browser";

declare module "vitest/browser" {
  interface BrowserCommands {
    /** Emulates the system's colour-scheme preference. */
    setColorScheme(scheme: "light" | "dark"): Promise<void>;
    /** Saves a PNG of the page under $HZ_SCREENSHOTS (nothing when unset); answers the path. */
    screenshotApp(name: string): Promise<string>;
  }
}

export const setColorScheme = (scheme: "light" | "dark") => commands.setColorScheme(scheme);
export const screenshotApp = (name: string) => commands.screenshotApp(name);
