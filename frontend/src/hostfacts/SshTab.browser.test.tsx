// The bar and the panel in their places of a real SSH tab (terminal, store, toolbar).
// Pictures for review: HZ_SCREENSHOTS=<dir> node scripts/browser-tests.mjs <this file>.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { screenshotApp } from "../test/browserCommands";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { MainLayout } from "../app/MainLayout";
import { hostFactsFeature } from ".";

let shell: FakeShell;
const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const at = "2026-01-01T00:00:00.000Z";

hostFactsFeature.register();

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  localStorage.clear();
  resetAppStore();
  shell = installFakeShell({
    ssh_open: (args) => {
      const ch = shell.channel(args.onEvent);
      setTimeout(() => {
        ch.send({ type: "status", phase: "Session établie" });
        ch.send({ type: "output", data: b64("admin@web-01:~$ ") });
      }, 0);
      return { sessionId: "core-1" };
    },
    ssh_write: null,
    ssh_resize: null,
    ssh_close: null,
    ssh_host_info: {
      hostname: "web-01",
      osId: "debian",
      osName: "Debian GNU/Linux 12 (bookworm)",
      ips: ["10.0.0.11", "fd00::11"],
      uptimeSecs: 1_234_567,
      load: [0.42, 0.3, 0.25],
      cpus: 4,
      cpuPercent: 23,
      memTotal: 8 * 1024 ** 3,
      memAvailable: 1.5 * 1024 ** 3,
      diskTotal: 50 * 1024 ** 3,
      diskUsed: 31 * 1024 ** 3,
    },
  });
  const connections = [newConnection({ id: "web-01", name: "web-01", host: "10.0.0.11", port: 22, protocol: "ssh" })];
  useAppStore.setState({
    locked: false,
    vault: {
      ...emptyVault(),
      connections,
      history: [{ connectionId: "web-01", entries: [{ command: "journalctl -u nginx -n 50", at }] }],
      snippets: [{ id: "s1", name: "Redémarrer nginx", command: "sudo systemctl restart nginx", createdAt: at, modifiedAt: at }],
    },
  });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
});

const writes = () => shell.callsOf("ssh_write").map((a) => a.data);

describe("SSH tab with host facts and commands", () => {
  it("shows the live session's facts and runs a saved command in its terminal", async () => {
    await useAppStore.getState().openConnectionSession("web-01");
    render(
      <div style={{ width: 1280, height: 800 }}>
        <MainLayout />
      </div>,
    );
    await vi.waitFor(() => expect(document.querySelector('.hostbar [data-item="os"]')).not.toBeNull());
    expect(shell.callsOf("ssh_host_info")[0]).toEqual({ sessionId: "core-1" });
    expect(useAppStore.getState().vault!.connections[0].osDetected).toBe("debian");

    await userEvent.click(screen.getByRole("button", { name: /Commandes$/, pressed: false }));
    const row = await vi.waitFor(() => document.querySelector<HTMLElement>(".snippet-row")!);
    await screenshotApp("ssh-tab-host-facts-commands.png");
    await userEvent.click(row.querySelector(".snippet-name")!);
    await vi.waitFor(() => expect(writes().join("")).toContain("sudo systemctl restart nginx"));
    expect(writes().join("")).not.toContain("\r");
    row.focus();
    await userEvent.keyboard("{Enter}");
    await vi.waitFor(() => expect(writes().at(-1)).toContain("\r"));

    const panel = within(document.querySelector<HTMLElement>(".command-panel")!);
    await userEvent.click(panel.getByRole("button", { name: "Historique" }));
    expect(document.querySelector(".command-row .command-text")!.textContent).toBe("journalctl -u nginx -n 50");
    await userEvent.click(panel.getByRole("button", { name: "Fermer le panneau" }));
    expect(document.querySelector(".command-panel")).toBeNull();
  });
});
