import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import type { SshHandlers, SshOpenOptions } from "../api/types";
import { SshPaneController, type ReconnectBanner, type SshPaneDeps } from "./sshPaneController";

// jsdom has no canvas; the emulator's colour helper probes one when it loads.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
});

// A scripted core: each open either answers or fails, and the test drives the channel.
class FakeSsh {
  opens: Array<{ opts: SshOpenOptions; h: SshHandlers; resolve(id: string): void; reject(e: unknown): void }> = [];
  writes: Array<[string, string]> = [];
  resizes: Array<[string, number, number]> = [];
  closed: string[] = [];
  openSsh = (opts: SshOpenOptions, h: SshHandlers) =>
    new Promise<{ sessionId: string }>((resolve, reject) => {
      this.opens.push({ opts, h, resolve: (id) => resolve({ sessionId: id }), reject });
    });
  writeSsh = async (id: string, data: string) => void this.writes.push([id, data]);
  resizeSsh = async (id: string, c: number, r: number) => void this.resizes.push([id, c, r]);
  closeSsh = async (id: string) => void this.closed.push(id);
  get last() {
    return this.opens[this.opens.length - 1];
  }
}

let term: Terminal;
let api: FakeSsh;
let statuses: string[];
let toasts: string[];
let banners: ReconnectBanner[];
let auto: boolean;
let forwarded: string[];

function screen(): string {
  const b = term.buffer.active;
  const rows: string[] = [];
  for (let i = 0; i < b.length; i += 1) rows.push(b.getLine(i)!.translateToString(true));
  return rows.join("\n");
}
async function flush(): Promise<void> {
  // The emulator parses on a zero-delay timer, which the fake clock holds back.
  const done = new Promise<void>((r) => term.write("", r));
  await vi.advanceTimersByTimeAsync(0);
  await done;
}

// Output is joined per frame elsewhere (terminalWriter.test.ts); here each frame comes at once.
const frames = (fn: () => void) => {
  fn();
  return () => undefined;
};

function make(over: Partial<SshPaneDeps> = {}) {
  const c = new SshPaneController(term, {
    api,
    frames,
    connectionId: "conn-1",
    setStatus: (s) => statuses.push(s),
    pushToast: (m) => toasts.push(m),
    recordCommand: vi.fn(),
    autoReconnect: () => auto,
    onBanner: (b) => banners.push(b),
    onLiveSession: vi.fn(),
    forward: (d) => forwarded.push(d),
    ...over,
  });
  c.start();
  return c;
}

beforeEach(() => {
  vi.useFakeTimers();
  term = new Terminal({ cols: 100, rows: 30, allowProposedApi: true });
  api = new FakeSsh();
  statuses = [];
  toasts = [];
  banners = [];
  auto = true;
  forwarded = [];
});
afterEach(() => {
  term.dispose();
  vi.useRealTimers();
});

describe("SshPaneController", () => {
  it("opens with the terminal size, shows the phases and streams output", async () => {
    const c = make();
    expect(api.last.opts).toEqual({ connectionId: "conn-1", cols: 100, rows: 30 });
    api.last.h.onStatus!("Empreinte serveur", "SHA256:abc");
    api.last.resolve("s1");
    await vi.waitFor(() => expect(c.sessionId).toBe("s1"));
    api.last.h.onStatus!("Session établie", undefined);
    const parsed: string[] = [];
    api.last.h.onOutput!(new TextEncoder().encode("bonjour\r\n"), () => parsed.push("bonjour"));
    expect(parsed).toEqual([]);
    await flush();
    expect(parsed).toEqual(["bonjour"]);
    expect(screen()).toContain("Empreinte serveur : SHA256:abc");
    expect(screen()).toContain("Session établie");
    expect(screen()).toContain("bonjour");
    expect(statuses).toEqual(["connecting", "connected"]);
    expect(api.resizes).toEqual([["s1", 100, 30]]);
    c.resize(100, 30);
    c.resize(90, 30);
    c.resize(90, 30);
    expect(api.resizes).toEqual([["s1", 100, 30], ["s1", 90, 30]]);
    expect(banners).toEqual([null]);
  });

  it("acknowledges each output once the emulator has parsed it, in order, also what the editor holds back", async () => {
    const c = make({ editor: { filterOutput: (b) => (new TextDecoder().decode(b) === "held" ? null : b) } });
    api.last.resolve("s1");
    await vi.waitFor(() => expect(c.sessionId).toBe("s1"));
    const parsed: string[] = [];
    for (const chunk of ["un ", "held", "deux"])
      api.last.h.onOutput!(new TextEncoder().encode(chunk), () => parsed.push(chunk));
    expect(parsed).toEqual([]);
    await flush();
    expect(parsed).toEqual(["un ", "held", "deux"]);
    expect(screen()).toContain("un deux");
  });

  it("closes a session that answers after the pane went away", async () => {
    const c = make();
    c.dispose();
    api.last.resolve("late");
    await vi.waitFor(() => expect(api.closed).toEqual(["late"]));
  });

  it("closes the live session on unmount and ignores later messages", async () => {
    const c = make();
    const open = api.last;
    open.resolve("s1");
    await vi.waitFor(() => expect(c.sessionId).toBe("s1"));
    c.dispose();
    expect(api.closed).toEqual(["s1"]);
    open.h.onExit!(null, "fermée localement", false);
    let parsed = false;
    open.h.onOutput!(new TextEncoder().encode("x"), () => (parsed = true));
    expect(statuses).toEqual(["connecting"]);
    expect(parsed).toBe(true);
  });

  it("reconnects after a drop, one second for the first attempt", async () => {
    make();
    api.last.resolve("s1");
    await Promise.resolve();
    api.last.h.onStatus!("Session établie", undefined);
    api.last.h.onExit!(null, "connexion perdue", true);
    await flush();
    expect(screen()).toContain("[session terminée — connexion perdue]");
    expect(screen()).toContain("Reconnexion dans 1 s… (tentative 1/10)");
    expect(banners.at(-1)).toEqual({ reason: "connexion perdue", waiting: true });
    expect(statuses.slice(-2)).toEqual(["closed", "connecting"]);
    vi.advanceTimersByTime(999);
    expect(api.opens).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(api.opens).toHaveLength(2);
  });

  it("shows the banner without retrying an authentication failure, toast on the first failure only", async () => {
    make();
    api.last.reject("Authentification refusée");
    await vi.waitFor(() => expect(banners.at(-1)).toEqual({ reason: "Authentification refusée", waiting: false }));
    vi.advanceTimersByTime(60_000);
    expect(api.opens).toHaveLength(1);
    expect(toasts).toEqual(["Authentification refusée"]);
    expect(statuses.at(-1)).toBe("error");
    await flush();
    expect(screen()).toContain("Authentification refusée");
  });

  it("retries an unreachable host with back-off and gives up after ten attempts", async () => {
    make();
    for (let i = 0; i < 11; i += 1) {
      api.last.reject("Hôte injoignable (délai dépassé)");
      await vi.advanceTimersByTimeAsync(i < 10 ? [1, 2, 4, 8][i] * 1000 || 15000 : 0);
    }
    expect(api.opens).toHaveLength(11);
    await flush();
    expect(screen()).toContain("Reconnexion abandonnée — trop de tentatives.");
    expect(toasts).toHaveLength(1);
    expect(banners.at(-1)).toEqual({ reason: "Hôte injoignable (délai dépassé)", waiting: false });
  });

  it("with automatic reconnection off, a drop only shows the banner", async () => {
    auto = false;
    make();
    api.last.resolve("s1");
    await Promise.resolve();
    api.last.h.onExit!(null, "connexion perdue", true);
    vi.advanceTimersByTime(60_000);
    expect(api.opens).toHaveLength(1);
    expect(banners.at(-1)).toEqual({ reason: "connexion perdue", waiting: false });
  });

  it("writes typed input to the live session and forwards it to the partner", async () => {
    const c = make();
    term.input("a", true);
    expect(api.writes).toEqual([]);
    expect(forwarded).toEqual(["a"]);
    api.last.resolve("s1");
    await vi.waitFor(() => expect(c.sessionId).toBe("s1"));
    term.input("ls\r", true);
    c.deliver("from-partner");
    expect(api.writes).toEqual([["s1", "ls\r"], ["s1", "from-partner"]]);
    expect(forwarded).toEqual(["a", "ls\r"]);
  });

  it("Reconnecter runs an attempt at once", async () => {
    auto = false;
    const c = make();
    api.last.reject("Authentification refusée");
    await vi.waitFor(() => expect(banners).toHaveLength(1));
    c.reconnectNow("Authentification refusée");
    expect(banners.at(-1)).toEqual({ reason: "Authentification refusée", waiting: true });
    expect(api.opens).toHaveLength(2);
    expect(statuses.at(-1)).toBe("connecting");
  });
});
