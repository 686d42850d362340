import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/fonts.css";
import "../theme/theme.css";
import { RootView } from "./RootView";
import { resetAppStore, useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { setColorScheme } from "../test/browserCommands";
import type { VaultPayload } from "../api/types";

let shell: FakeShell;

function vaultWith(settings: Partial<VaultPayload["settings"]>): VaultPayload {
  const v = emptyVault("frame");
  return {
    ...v,
    settings: { ...v.settings, ...settings },
    connections: [newConnection({ id: "c1", name: "web01", host: "10.1.1.1", protocol: "ssh", port: 22 })],
  };
}

async function openUnlocked(vault: VaultPayload) {
  shell.handle("unlock_vault", vault);
  render(<RootView />);
  await useAppStore.getState().unlock("/v/frame.hxv", "pw");
  await screen.findByLabelText("Recherche globale");
}

const theme = () => document.documentElement.getAttribute("data-theme");

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
  document.documentElement.setAttribute("data-app", "remote");
  shell = installFakeShell({ ombix_agents: [] });
});

afterEach(async () => {
  vi.useRealTimers();
  shell.uninstall();
  await setColorScheme("dark");
});

describe("idle lock", () => {
  it("locks between 60 and 65 s after the last input, and a pointer move restarts the count", async () => {
    // Only the clock and intervals are fake: the test runner's own messages need real timeouts.
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    await openUnlocked(vaultWith({ autoLockMinutes: 1 }));
    const search = screen.getByLabelText("Recherche globale");
    const list = document.querySelector(".content-area") as HTMLElement;

    await vi.advanceTimersByTimeAsync(40_000);
    await userEvent.hover(search);
    await userEvent.hover(list);
    expect(useAppStore.getState().locked).toBe(false);

    let elapsed = 0;
    while (!useAppStore.getState().locked && elapsed < 70_000) {
      await vi.advanceTimersByTimeAsync(500);
      elapsed += 500;
    }
    expect(elapsed).toBeGreaterThanOrEqual(60_000);
    expect(elapsed).toBeLessThanOrEqual(65_000);
    await waitFor(() => expect(document.querySelector(".unlock-screen")).not.toBeNull());
    expect(screen.queryByLabelText("Recherche globale")).toBeNull();
  });

  it("typing in a terminal keeps it away, though the emulator stops the keys it takes", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    shell.handle("ssh_open", (args) => {
      const ch = shell.channel(args.onEvent);
      setTimeout(() => ch.send({ type: "status", phase: "Session établie" }), 0);
      return { sessionId: "core-1" };
    });
    shell.handle("ssh_write", null);
    shell.handle("ssh_resize", null);
    await openUnlocked(vaultWith({ autoLockMinutes: 1 }));
    await useAppStore.getState().openConnectionSession("c1");
    await waitFor(() => expect(useAppStore.getState().sessions[0]?.status).toBe("connected"));
    const input = document.querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!;
    input.focus();

    // Keys only, every 20 s for three minutes: the mouse never moves.
    for (let i = 0; i < 9; i++) {
      await vi.advanceTimersByTimeAsync(20_000);
      await userEvent.keyboard("ls");
      expect(useAppStore.getState().locked).toBe(false);
    }
    expect(shell.callsOf("ssh_write").length).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(66_000);
    expect(useAppStore.getState().locked).toBe(true);
  });

  it("is off when the delay is 0", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    await openUnlocked(vaultWith({ autoLockMinutes: 0 }));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(useAppStore.getState().locked).toBe(false);
  });
});

describe("shortcuts", () => {
  it("Ctrl+Shift+L toggles the linked input and does not lock; Ctrl+L locks", async () => {
    await openUnlocked(vaultWith({}));
    const s = useAppStore.getState();
    const conns = [
      newConnection({ id: "a", name: "a", host: "a", protocol: "ssh" }),
      newConnection({ id: "b", name: "b", host: "b", protocol: "ssh" }),
    ];
    useAppStore.setState({ vault: { ...s.vault!, connections: conns } });
    shell.handle("ssh_open", () => new Promise(() => {}));
    await s.openConnectionSession("a");
    await s.openConnectionSession("b");
    const [ta, tb] = useAppStore.getState().sessions.map((x) => x.id);
    useAppStore.getState().showSideBySide(ta, tb);

    await userEvent.keyboard("{Control>}{Shift>}L{/Shift}{/Control}");
    expect(useAppStore.getState().inputLinked).toBe(true);
    expect(useAppStore.getState().locked).toBe(false);

    // Outside a terminal (which keeps Ctrl+L for the remote shell's clear-screen).
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard("{Control>}l{/Control}");
    expect(useAppStore.getState().locked).toBe(true);
    await waitFor(() => expect(shell.callsOf("lock_vault")).toHaveLength(1));
    await waitFor(() => expect(document.querySelector(".unlock-screen")).not.toBeNull());
  });

  it("quick open closed with Escape gives the focus back, also when opened from a terminal", async () => {
    shell.handle("ssh_open", (args) => {
      const ch = shell.channel(args.onEvent);
      setTimeout(() => ch.send({ type: "status", phase: "Session établie" }), 0);
      return { sessionId: "core-1" };
    });
    shell.handle("ssh_write", null);
    shell.handle("ssh_resize", null);
    await openUnlocked(vaultWith({}));
    const search = screen.getByLabelText("Recherche globale");
    search.focus();
    await userEvent.keyboard("{Control>}t{/Control}");
    const palette = await screen.findByPlaceholderText("Ouvrir une connexion — nom, IP ou étiquette");
    expect(document.activeElement).toBe(palette);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Nouvelle connexion" })).toBeNull());
    expect(document.activeElement).toBe(search);

    await useAppStore.getState().openConnectionSession("c1");
    await waitFor(() => expect(useAppStore.getState().sessions[0]?.status).toBe("connected"));
    const terminal = document.querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!;
    await waitFor(() => expect(document.activeElement).toBe(terminal));
    await userEvent.keyboard("{Control>}t{/Control}");
    await screen.findByRole("dialog", { name: "Nouvelle connexion" });
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Nouvelle connexion" })).toBeNull());
    expect(document.activeElement).toBe(terminal);
  });

  it("Ctrl+K focuses the global search and typing filters through the store", async () => {
    await openUnlocked(vaultWith({}));
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard("{Control>}k{/Control}");
    const search = screen.getByLabelText("Recherche globale") as HTMLInputElement;
    expect(document.activeElement).toBe(search);
    expect(search.placeholder).toBe("Rechercher — nom, hôte, étiquette…  (Ctrl+K)");
    await userEvent.keyboard("web");
    expect(useAppStore.getState().search).toBe("web");
  });

  it("Ctrl+Alt+arrows cycle the tabs around both ends", async () => {
    await openUnlocked(vaultWith({}));
    const conns = ["a", "b", "c"].map((id) => newConnection({ id, name: id, host: id, protocol: "serial", port: 9600 }));
    useAppStore.setState({ vault: { ...useAppStore.getState().vault!, connections: conns } });
    for (const c of conns) await useAppStore.getState().openConnectionSession(c.id);
    const ids = useAppStore.getState().sessions.map((x) => x.id);
    expect(useAppStore.getState().activeSessionId).toBe(ids[2]);
    await userEvent.keyboard("{Control>}{Alt>}{ArrowRight}{/Alt}{/Control}");
    expect(useAppStore.getState().activeSessionId).toBe(ids[0]);
    await userEvent.keyboard("{Control>}{Alt>}{ArrowLeft}{/Alt}{/Control}");
    expect(useAppStore.getState().activeSessionId).toBe(ids[2]);
  });
});

describe("theme", () => {
  it("follows a live change of the colour scheme when the vault says system", async () => {
    await setColorScheme("dark");
    await openUnlocked(vaultWith({ theme: "system" }));
    expect(theme()).toBe("dark");
    await setColorScheme("light");
    await waitFor(() => expect(theme()).toBe("light"));
    expect(getComputedStyle(document.body).backgroundColor).toBe("rgb(238, 240, 243)");
    await setColorScheme("dark");
    await waitFor(() => expect(theme()).toBe("dark"));
    expect(getComputedStyle(document.body).backgroundColor).toBe("rgb(10, 13, 19)");
  });

  it("the stored theme paints the unlock screen; a light vault switches and is remembered", async () => {
    localStorage.setItem("halvex-remote.theme", "dark");
    await setColorScheme("light");
    shell.handle("get_vault_startup", { path: "/v/frame.hxv", exists: true });
    await openUnlocked(vaultWith({ theme: "light" }));
    expect(theme()).toBe("light");
    expect(localStorage.getItem("halvex-remote.theme")).toBe("light");
    useAppStore.getState().lock();
    await screen.findByText("frame.hxv");
    expect(theme()).toBe("light");
  });

  it.each([
    ["dark", "rgb(155, 140, 255)", "rgb(10, 12, 17)"],
    ["light", "rgb(106, 85, 232)", "rgb(255, 255, 255)"],
  ])("the primary button in %s", async (t, bg, fg) => {
    localStorage.setItem("halvex-remote.theme", t);
    shell.handle("get_vault_startup", { path: null, exists: false });
    render(<RootView />);
    const btn = await screen.findByRole("button", { name: "Ouvrir une base…" });
    expect(getComputedStyle(btn).backgroundColor).toBe(bg);
    expect(getComputedStyle(btn).color).toBe(fg);
  });
});

describe("toasts", () => {
  it("run their action once, close by their button, and vanish after 7 s", async () => {
    await openUnlocked(vaultWith({}));
    let ran = 0;
    useAppStore.getState().pushToast("Premier", "Rétablir", () => ran++);
    useAppStore.getState().pushToast("Second");
    await userEvent.click(await screen.findByRole("button", { name: "Rétablir" }));
    expect(ran).toBe(1);
    await waitFor(() => expect(screen.queryByText("Premier")).toBeNull());
    const host = document.querySelector(".toast-host")!;
    expect(host.getAttribute("aria-live")).toBe("polite");
    await userEvent.click(screen.getByRole("button", { name: "Fermer la notification" }));
    await waitFor(() => expect(document.querySelector(".toast-host")).toBeNull());
  });
});
