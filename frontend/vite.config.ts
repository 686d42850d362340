/// <reference types="vitest/config" />
import { defineConfig } from "vite";

export default defineConfig({
  // JSX through the bundler's own transform: no plugin needed.
  oxc: { jsx: { runtime: "automatic" } },
  base: "./",
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 8000 },
  server: { port: 1420, strictPort: true },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    // *.browser.test.tsx run in Chromium through scripts/browser-tests.mjs.
    exclude: ["src/**/*.browser.test.{ts,tsx}", "node_modules/**"],
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
  },
});
