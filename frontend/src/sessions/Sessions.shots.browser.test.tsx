// Pictures of the session views for review: HZ_SCREENSHOTS=<dir> node scripts/browser-tests.mjs <this file>.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { screenshotApp } from "../test/browserCommands";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { MainLayout } from "../app/MainLayout";

let shell: FakeShell;
const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  document.documentElement.dataset.theme = "dark";
  document.documentElement.dataset.app = "remote";
  resetAppStore();
  let n = 0;
  shell = installFakeShell({
    ssh_open: (args) => {
      const ch = shell.channel(args.onEvent);
      const id = `core-${++n}`;
      const host = (args.opts as { connectionId: string }).connectionId;
      setTimeout(() => {
        ch.send({ type: "status", phase: "Empreinte serveur", detail: "SHA256:3kq0ZP8mYvTt1Hc6oVY0uB2m3QXkqv1oZk7c4q5FhKw" });
        ch.send({ type: "status", phase: "Session établie" });
        ch.send({ type: "output", data: b64(`\x1b[32madmin@${host}\x1b[0m:\x1b[34m~\x1b[0m$ ls\r\nbin  etc  \x1b[1;34mprojets\x1b[0m  notes.txt\r\n\x1b[32madmin@${host}\x1b[0m:\x1b[34m~\x1b[0m$ `) });
      }, 0);
      return { sessionId: id };
    },
    ssh_write: null,
    ssh_resize: null,
    ssh_close: null,
  });
  const connections = [
    newConnection({ id: "web-01", name: "web-01", host: "10.0.0.11", port: 22, protocol: "ssh" }),
    newConnection({ id: "db-01", name: "db-01", host: "10.0.0.12", port: 22, protocol: "ssh", terminalTheme: "alert" }),
    newConnection({ id: "sw", name: "switch-core", host: "COM3", port: 9600, protocol: "serial" }),
  ];
  useAppStore.setState({ locked: false, vault: { ...emptyVault(), connections } });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
});

const view = (connectionId: string) => document.querySelector<HTMLElement>(`.session-view[data-connection-id="${connectionId}"]`)!;
const rows = (connectionId: string) => view(connectionId).querySelector(".xterm-rows")?.textContent ?? "";

// The pictures are taken only when asked; what they show is checked every run.
it("split view with linked input, and the serial console", async () => {
  const s = useAppStore.getState();
  await s.openConnectionSession("web-01");
  await s.openConnectionSession("db-01");
  await s.openConnectionSession("sw");
  render(
    <div style={{ width: 1280, height: 800 }}>
      <MainLayout />
    </div>,
  );
  const ids = useAppStore.getState().sessions.map((x) => x.id);
  useAppStore.getState().showSideBySide(ids[0], ids[1]);
  useAppStore.getState().toggleInputLink();
  await vi.waitFor(() => expect(document.querySelectorAll(".linked-banner")).toHaveLength(2));
  await vi.waitFor(() => {
    expect(rows("web-01")).toContain("admin@web-01:~$ ls");
    expect(rows("db-01")).toContain("admin@db-01:~$ ls");
  });
  expect(view("web-01").className).toContain("split-left");
  expect(view("db-01").className).toContain("split-right");
  expect(view("web-01").hidden).toBe(false);
  expect(view("db-01").hidden).toBe(false);
  expect(view("sw").hidden).toBe(true);
  // The production theme of db-01 paints its pane, the other keeps the default one.
  const panel = (id: string) => getComputedStyle(view(id).querySelector(".terminal-pane")!).backgroundColor;
  expect(panel("db-01")).not.toBe(panel("web-01"));
  await new Promise((r) => setTimeout(r, 400));
  await screenshotApp("sessions-split.png");

  useAppStore.getState().setActiveSession(ids[2]);
  await vi.waitFor(() => expect(rows("sw")).toContain("Console série active"));
  expect(view("sw").hidden).toBe(false);
  expect(view("web-01").hidden).toBe(true);
  expect(document.querySelectorAll(".linked-banner")).toHaveLength(0);
  await new Promise((r) => setTimeout(r, 400));
  await screenshotApp("sessions-serial.png");
});
