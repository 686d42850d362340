import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { render } from "@testing-library/react";
import "../theme/theme.css";
import "./hostfacts.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { HostInfo } from "../api/ssh";
import { HostInfoBar } from "./HostInfoBar";

let shell: FakeShell;
let clock: FakeClock;
let answers: (HostInfo | string)[];

const debian = (cpuTotal: number, cpuIdle: number): HostInfo => ({
  hostname: "web1",
  osId: "debian",
  osName: "Debian GNU/Linux 12 (bookworm)",
  ips: ["192.168.1.10", "10.0.0.5"],
  uptimeSecs: 3599,
  load: [0.5, 0.25, 0.1],
  cpus: 2,
  cpuTotal,
  cpuIdle,
  memTotal: 1000,
  memAvailable: 90,
  diskTotal: 100,
  diskUsed: 80,
});

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  answers = [];
  shell = installFakeShell({
    ssh_host_info: () => {
      const next = answers.length > 1 ? answers.shift()! : answers[0];
      if (typeof next === "string") throw next;
      return next;
    },
  });
  const connections = [newConnection({ id: "c1", name: "alpha", host: "10.0.0.1", port: 22, protocol: "ssh" })];
  useAppStore.setState({ locked: false, vault: { ...emptyVault(), connections } });
  clock = installFakeClock();
});

afterEach(() => {
  clock.restore();
  resetAppStore();
  shell.uninstall();
});

const advance = (ms: number) => act(() => clock.advance(ms));
const bar = () => document.querySelector<HTMLElement>(".hostbar");
const item = (key: string) => bar()?.querySelector<HTMLElement>(`[data-item="${key}"]`) ?? null;
const polls = () => shell.callsOf("ssh_host_info").length;
const plain = (s: string | null | undefined) => (s ?? "").replace(/[\u00a0\u202f]/g, " ");

describe("HostInfoBar", () => {
  it("polls at once and every 10 s, and draws the facts with CPU from two samples", async () => {
    answers = [debian(1000, 800), debian(1100, 850)];
    render(<HostInfoBar sessionId="s1" connectionId="c1" visible />);
    await advance(0);
    expect(polls()).toBe(1);
    expect(shell.callsOf("ssh_host_info")[0]).toEqual({ sessionId: "s1" });
    expect(bar()?.getAttribute("role")).toBe("status");
    expect(bar()?.getAttribute("aria-label")).toBe("Informations de l’hôte");
    expect(item("ip")?.textContent).toBe("IP192.168.1.10 +1");
    expect(item("ip")?.title).toBe("192.168.1.10\n10.0.0.5");
    expect(item("os")?.title).toBe("web1 — Debian GNU/Linux 12 (bookworm)");
    expect(item("uptime")?.textContent).toBe("Allumé depuis59 min");
    expect(item("cpu")).toBeNull();
    expect(item("load")?.textContent).toBe("Charge0,5");
    expect(item("mem")?.querySelector(".hostbar-meter-fill")?.className).toContain("crit");
    expect(plain(item("mem")?.title)).toBe("RAM : 910 o utilisés sur 1 000 o");
    expect(item("disk")?.querySelector(".hostbar-meter-fill")?.className).toContain("warn");
    expect(useAppStore.getState().vault?.connections[0].osDetected).toBe("debian");

    await advance(9999);
    expect(polls()).toBe(1);
    await advance(1);
    expect(polls()).toBe(2);
    expect(item("load")).toBeNull();
    expect(plain(item("cpu")?.textContent)).toBe("CPU50 %");
    expect(plain(item("cpu")?.title)).toBe("CPU : 50 % sur 2 cœurs · charge 0,5 / 0,3 / 0,1");
    expect(item("cpu")?.querySelector<HTMLElement>(".hostbar-meter-fill")?.style.width).toBe("50%");
  });

  it("keeps the last figures when a poll fails", async () => {
    answers = [debian(1000, 800), "session SSH déjà terminée"];
    render(<HostInfoBar sessionId="s1" connectionId="c1" visible />);
    await advance(0);
    await advance(10_000);
    expect(polls()).toBe(2);
    expect(item("ip")?.textContent).toBe("IP192.168.1.10 +1");
  });

  it("stops while hidden or without a session, and starts again at once when shown", async () => {
    answers = [debian(1000, 800)];
    const view = render(<HostInfoBar sessionId={null} connectionId="c1" visible />);
    await advance(20_000);
    expect(polls()).toBe(0);
    expect(bar()).toBeNull();
    view.rerender(<HostInfoBar sessionId="s1" connectionId="c1" visible />);
    await advance(0);
    expect(polls()).toBe(1);
    view.rerender(<HostInfoBar sessionId="s1" connectionId="c1" visible={false} />);
    await advance(30_000);
    expect(polls()).toBe(1);
    view.rerender(<HostInfoBar sessionId="s1" connectionId="c1" visible />);
    await advance(0);
    expect(polls()).toBe(2);
    view.unmount();
    await advance(30_000);
    expect(polls()).toBe(2);
  });

  it("draws nothing for facts without address, system, uptime, memory or disk", async () => {
    answers = [{ hostname: "x", ips: [], load: [1, 1, 1] }];
    render(<HostInfoBar sessionId="s1" connectionId="c1" visible />);
    await advance(0);
    expect(polls()).toBe(1);
    expect(bar()).toBeNull();
  });

  it("shows the agent's last figures and that it is offline", async () => {
    shell.handle("ombix_host_info", { status: "offline", info: debian(1000, 800) });
    render(<HostInfoBar sessionId={null} connectionId="c1" visible source="ombix" />);
    await advance(0);
    expect(shell.callsOf("ombix_host_info")[0]).toEqual({ connectionId: "c1" });
    expect(item("ip")).not.toBeNull();
    expect(item("offline")?.textContent).toBe("Agent hors ligne");
  });
});
