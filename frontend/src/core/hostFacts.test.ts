import { describe, expect, it } from "vitest";
import {
  applyAgentAnswer,
  applyHostFacts,
  cpuPercentBetween,
  emptyHostBar,
  formatBytes,
  formatUptime,
  gaugeTone,
  hostBarItems,
  type HostBarState,
  type HostFacts,
} from "./hostFacts";

const NBSP = /[\u00a0\u202f]/g;
const plain = (s: string) => s.replace(NBSP, " ");

describe("CPU use from two samples", () => {
  it.each<[string, HostFacts | null, HostFacts, number | null]>([
    ["half busy between samples", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1100, cpuIdle: 850 }, 50],
    ["fully idle", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1100, cpuIdle: 900 }, 0],
    ["fully busy", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1100, cpuIdle: 800 }, 100],
    ["rounded to the nearest integer", { cpuTotal: 0, cpuIdle: 0 }, { cpuTotal: 3, cpuIdle: 1 }, 67],
    ["no previous sample", null, { cpuTotal: 1100, cpuIdle: 850 }, null],
    ["a counter missing", { cpuTotal: 1000 }, { cpuTotal: 1100, cpuIdle: 850 }, null],
    ["a smaller total (counters reset)", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 900, cpuIdle: 850 }, null],
    ["the same total", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1000, cpuIdle: 800 }, null],
    ["idle going back", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1100, cpuIdle: 700 }, null],
    ["idle growing more than the total, clamped", { cpuTotal: 1000, cpuIdle: 800 }, { cpuTotal: 1100, cpuIdle: 950 }, 0],
  ])("%s", (_, prev, next, expected) => {
    expect(cpuPercentBetween(prev, next)).toBe(expected);
  });

  it("keeps the previous percentage when a new sample does not tell", () => {
    let s = applyHostFacts(emptyHostBar, { cpuTotal: 1000, cpuIdle: 800 });
    expect(s.cpu).toBeNull();
    s = applyHostFacts(s, { cpuTotal: 1100, cpuIdle: 850 });
    expect(s.cpu).toBe(50);
    s = applyHostFacts(s, { cpuTotal: 500, cpuIdle: 400 });
    expect(s.cpu).toBe(50);
    s = applyHostFacts(s, { cpuTotal: 600, cpuIdle: 475 });
    expect(s.cpu).toBe(25);
  });

  it("prefers the host's own percentage, rounded", () => {
    const s = applyHostFacts({ ...emptyHostBar, previous: { cpuTotal: 1000, cpuIdle: 800 } }, {
      cpuTotal: 1100,
      cpuIdle: 850,
      cpuPercent: 12.6,
    });
    expect(s.cpu).toBe(13);
  });
});

describe("gauge tones", () => {
  it.each([
    [100, "crit"],
    [91, "crit"],
    [90, "crit"],
    [89, "warn"],
    [75, "warn"],
    [74, "ok"],
    [0, "ok"],
  ])("%d %% is %s", (pct, tone) => {
    expect(gaugeTone(pct)).toBe(tone);
  });

  it.each([
    [9, "crit"],
    [25, "warn"],
    [26, "ok"],
  ])("memory with %d %% available colours the RAM meter %s", (available, tone) => {
    const items = hostBarItems({ ...emptyHostBar, info: { ips: [], memTotal: 100, memAvailable: available } });
    const ram = items.find((i) => i.key === "mem");
    expect(ram).toMatchObject({ kind: "gauge", label: "RAM", tone });
  });
});

describe("uptime", () => {
  it.each([
    [90061, "1 j 1 h"],
    [3599, "59 min"],
    [3600, "1 h 0 min"],
    [7260, "2 h 1 min"],
    [86399, "23 h 59 min"],
    [86400 * 12 + 3600 * 5 + 59, "12 j 5 h"],
    [59, "0 min"],
    [0, "0 min"],
  ])("%d s reads %s", (secs, text) => {
    expect(formatUptime(secs)).toBe(text);
  });
});

describe("byte sizes", () => {
  it.each([
    [0, "0 o"],
    [900, "900 o"],
    [1023, "1 023 o"],
    [1024, "1 Ko"],
    [1536, "1,5 Ko"],
    [1024 * 99.95, "100 Ko"],
    [1024 * 150.4, "150 Ko"],
    [1024 ** 2 * 512, "512 Mo"],
    [1024 ** 3 * 7.74, "7,7 Go"],
    [1024 ** 4 * 2, "2 To"],
    [1024 ** 5 * 3.25, "3,3 Po"],
    [1024 ** 6 * 2, "2 048 Po"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(plain(formatBytes(bytes))).toBe(text);
  });
});

describe("items of the bar", () => {
  const full: HostFacts = {
    hostname: "web1",
    osId: "debian",
    osName: "Debian GNU/Linux 12 (bookworm)",
    ips: ["192.168.1.10", "10.0.0.5", "fd00::1"],
    uptimeSecs: 90061,
    load: [0.5, 0.25, 1.75],
    cpus: 4,
    memTotal: 8 * 1024 ** 3,
    memAvailable: 2 * 1024 ** 3,
    diskTotal: 100 * 1024 ** 3,
    diskUsed: 40 * 1024 ** 3,
  };
  const items = (s: Partial<HostBarState>) =>
    hostBarItems({ ...emptyHostBar, ...s }).map((i) => JSON.parse(plain(JSON.stringify(i))));

  it("lists address, system, uptime, CPU, RAM and disk in order with their texts", () => {
    expect(items({ info: full, cpu: 37 })).toEqual([
      { kind: "fact", key: "ip", label: "IP", value: "192.168.1.10 +2", title: "192.168.1.10\n10.0.0.5\nfd00::1" },
      { kind: "fact", key: "os", label: "Système", value: full.osName, title: `web1 — ${full.osName}` },
      { kind: "fact", key: "uptime", label: "Allumé depuis", value: "1 j 1 h", title: "Allumé depuis 1 j 1 h" },
      {
        kind: "gauge",
        key: "cpu",
        label: "CPU",
        percent: 37,
        detail: "37 % sur 4 cœurs · charge 0,5 / 0,3 / 1,8",
        tone: "ok",
        title: "CPU : 37 % sur 4 cœurs · charge 0,5 / 0,3 / 1,8",
      },
      {
        kind: "gauge",
        key: "mem",
        label: "RAM",
        percent: 75,
        detail: "6 Go utilisés sur 8 Go",
        tone: "warn",
        title: "RAM : 6 Go utilisés sur 8 Go",
      },
      {
        kind: "gauge",
        key: "disk",
        label: "Disque /",
        percent: 40,
        detail: "40 Go utilisés sur 100 Go",
        tone: "ok",
        title: "Disque / : 40 Go utilisés sur 100 Go",
      },
    ]);
  });

  it("shows the load until a second sample gives a CPU percentage", () => {
    const first = { ips: ["10.0.0.1"], load: [1.5, 1, 0.5], cpuTotal: 1000, cpuIdle: 800 };
    let s = applyHostFacts(emptyHostBar, first);
    expect(items(s).find((i) => i.key === "load")).toMatchObject({ label: "Charge", value: "1,5", title: "Charge moyenne sur 1 / 5 / 15 minutes" });
    expect(items(s).some((i) => i.key === "cpu")).toBe(false);
    s = applyHostFacts(s, { ...first, cpuTotal: 1100, cpuIdle: 850 });
    expect(items(s).some((i) => i.key === "load")).toBe(false);
    expect(items(s).find((i) => i.key === "cpu")).toMatchObject({ percent: 50, detail: "50 % · charge 1,5 / 1 / 0,5" });
  });

  it("says one core without an s and names the disk", () => {
    const got = items({ info: { ips: [], cpus: 1, diskTotal: 1000, diskUsed: 950, diskLabel: "C:" }, cpu: 5 });
    expect(got.map((i) => i.detail ?? i.value)).toEqual(["5 % sur 1 cœur", "950 o utilisés sur 1 000 o"]);
    expect(got[1]).toMatchObject({ label: "Disque C:", tone: "crit" });
  });

  it.each<[string, HostFacts]>([
    ["only a host name", { hostname: "x", ips: [] }],
    ["only load figures", { ips: [], load: [1, 1, 1] }],
    ["nothing at all", {} as HostFacts],
  ])("draws nothing with %s", (_, info) => {
    expect(items({ info })).toEqual([]);
  });

  it("leaves out gauges whose total is zero or whose other figure is missing", () => {
    const got = items({ info: { ips: ["10.0.0.1"], memTotal: 0, memAvailable: 0, diskTotal: 100 } });
    expect(got.map((i) => i.key)).toEqual(["ip"]);
  });

  it("keeps the agent's last figures and says it is offline", () => {
    let s = applyAgentAnswer(emptyHostBar, { status: "online", info: full });
    expect(s.agentOffline).toBe(false);
    s = applyAgentAnswer(s, { status: "offline", info: full });
    const got = items(s);
    expect(got[0]).toMatchObject({ key: "ip" });
    expect(got.at(-1)).toEqual({
      kind: "offline",
      key: "offline",
      value: "Agent hors ligne",
      title: "L’agent Ombix de cet hôte ne remonte plus de mesures : valeurs du dernier relevé",
    });
    expect(applyAgentAnswer(s, { status: "online", info: null }).info).toBeNull();
  });
});

describe("properties over random samples", () => {
  // A small seeded generator, so a failure repeats.
  let seed = 0x2545f491;
  const next = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 2 ** 32;
  };
  const counter = () => (next() < 0.1 ? undefined : Math.floor(next() * 1e12));

  it("a CPU figure is always a whole percentage, or none", () => {
    for (let i = 0; i < 2000; i++) {
      const got = cpuPercentBetween({ cpuTotal: counter(), cpuIdle: counter() }, { cpuTotal: counter(), cpuIdle: counter() });
      if (got !== null) {
        expect(Number.isInteger(got)).toBe(true);
        expect(got).toBeGreaterThanOrEqual(0);
        expect(got).toBeLessThanOrEqual(100);
      }
    }
  });

  it("a byte size stays within rounding of the byte count, in one known unit", () => {
    const value = (text: string) => {
      const [n, unit] = plain(text).replace(/ (?=\d)/g, "").split(" ");
      return Number(n.replace(",", ".")) * 1024 ** ["o", "Ko", "Mo", "Go", "To", "Po"].indexOf(unit);
    };
    for (let i = 0; i < 2000; i++) {
      const a = Math.floor(next() * 2 ** 52);
      const text = formatBytes(a);
      expect(plain(text)).toMatch(/^[\d ]+(,\d)? (o|Ko|Mo|Go|To|Po)$/);
      // Rounded to at most one decimal, or to a whole number from 100 up: within 5 % of the count.
      expect(Math.abs(value(text) - a)).toBeLessThanOrEqual(a * 0.05 + 0.5);
    }
  });
});
