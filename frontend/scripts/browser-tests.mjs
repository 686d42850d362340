// Runs the component tests in Debian's Chromium (/usr/bin/chromium, or $HZ_CHROMIUM).
// To add a browser test: write src/<area>/<Name>.browser.test.tsx (Vitest API, @testing-library/react),
// install a fake shell with installFakeShell() from src/test/fakeShell.ts before rendering, and
// use fake timers through src/test/fakeClock.ts. Real events come from `userEvent` of "vitest/browser".
// Run one file: node scripts/browser-tests.mjs src/screens/UnlockScreen.browser.test.tsx
// Screenshots for review: HZ_SCREENSHOTS=<dir> node scripts/browser-tests.mjs (see src/app/*.shots.browser.test.tsx).
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const chromium = process.env.HZ_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromium)) {
  console.error(`browser tests: ${chromium} is missing (Debian package chromium)`);
  process.exit(1);
}
const vitest = path.join(root, "node_modules", "vitest", "vitest.mjs");
const r = spawnSync(process.execPath, [vitest, "run", "--config", "vitest.browser.config.ts", ...process.argv.slice(2)], {
  cwd: root,
  stdio: "inherit",
  env: { ...process.env, HZ_CHROMIUM: chromium },
});
process.exit(r.status ?? 1);
