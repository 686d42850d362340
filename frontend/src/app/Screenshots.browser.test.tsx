// Pictures of the unlock screen and the empty main layout, in both themes, for review:
// HZ_SCREENSHOTS=<dir> node scripts/browser-tests.mjs src/app/Screenshots.browser.test.tsx
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import "../theme/fonts.css";
import "../theme/theme.css";
import { RootView } from "./RootView";
import { resetAppStore, useAppStore } from "../store/appStore";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { screenshotApp } from "../test/browserCommands";

let shell: FakeShell;

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
  document.documentElement.setAttribute("data-app", "remote");
  shell = installFakeShell({ get_vault_startup: { path: "/home/ana/coffres/halvex.hxv", exists: true }, ombix_agents: [] });
});
afterEach(() => shell.uninstall());

// Rendered into a "root" element as the page does, so the frame fills the window.
function renderPage() {
  const root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);
  return render(<RootView />, { container: root });
}

describe.each(["dark", "light"] as const)("%s theme", (theme) => {
  it("unlock screen", async () => {
    localStorage.setItem("halvex-remote.theme", theme);
    renderPage();
    await screen.findByText("halvex.hxv");
    await document.fonts.ready;
    expect(document.documentElement.dataset.theme).toBe(theme);
    // The logo face is embedded, not taken from the system.
    expect(document.fonts.check('900 18px "Archivo"')).toBe(true);
    await screenshotApp(`unlock-${theme}.png`);
  });

  it("empty main layout", async () => {
    const v = emptyVault("halvex");
    shell.handle("unlock_vault", { ...v, settings: { ...v.settings, theme } });
    renderPage();
    await useAppStore.getState().unlock("/home/ana/coffres/halvex.hxv", "pw");
    await screen.findByLabelText("Recherche globale");
    await document.fonts.ready;
    expect(document.documentElement.dataset.theme).toBe(theme);
    await screenshotApp(`main-${theme}.png`);
  });
});
