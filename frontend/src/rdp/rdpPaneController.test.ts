import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BackendApi } from "../api/backend";
import { flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { RdpPaneController, type RdpPaneDeps, type RdpPaneView } from "./rdpPaneController";
import { ReconnectPolicy } from "../sessions/reconnectPolicy";

let shell: FakeShell;
let clock: FakeClock;
const api = new BackendApi();

beforeEach(() => {
  clock = installFakeClock();
  shell = installFakeShell();
  shell.handle("rdp_frame_ack", null);
  shell.handle("rdp_resize", null);
  shell.handle("rdp_input", null);
  shell.handle("rdp_close", null);
});
afterEach(() => {
  shell.uninstall();
  clock.restore();
});

function rig(over: Partial<RdpPaneDeps> = {}) {
  const views: RdpPaneView[] = [];
  const toasts: string[] = [];
  const statuses: string[] = [];
  const stage = { clientWidth: 1000, clientHeight: 700, ratio: 1 };
  const frames: (() => void)[] = [];
  const ctl = new RdpPaneController({
    api,
    connectionId: "c1",
    display: () => ({ resolution: "fullscreen" }),
    stage: () => stage,
    setStatus: (s) => statuses.push(s),
    pushToast: (m) => toasts.push(m),
    autoReconnect: () => true,
    paint: () => 1,
    onView: (v) => views.push(v),
    frames: { request: (cb) => frames.push(cb), cancel: () => undefined },
    ...over,
  });
  return { ctl, views, toasts, statuses, stage, frames, last: () => views[views.length - 1] };
}

/** rdp_open answers at once, after its channel carried `messages`. */
function openAnswers(messages: unknown[] = [], answer = { sessionId: "r1", host: "h", port: 3389, username: "u", width: 1000, height: 700 }) {
  shell.handle("rdp_open", (args) => {
    const ch = shell.channel(args.onEvent);
    for (const m of messages) ch.send(m);
    return answer;
  });
}

describe("RdpPaneController", () => {
  it("a batch whose painting fails is still acknowledged, and later batches paint", async () => {
    openAnswers([{ type: "status", phase: "Session établie" }, { type: "meta", width: 1000, height: 700 }]);
    let n = 0;
    const r = rig({
      paint: () => {
        n += 1;
        if (n === 1) throw new Error("lz4: entrée tronquée");
        return n === 2 ? Promise.reject(new Error("lz4: décalage invalide")) : Promise.resolve(3);
      },
    });
    r.ctl.start();
    await flush();
    const ch = shell.channel(shell.callsOf("rdp_open")[0].onEvent);
    ch.send({ type: "frames", seq: 1, data: "AAAA" });
    ch.send({ type: "frames", seq: 2, data: "AAAA" });
    ch.send({ type: "frames", seq: 3, data: "AAAA" });
    await flush();
    expect(shell.callsOf("rdp_frame_ack").map((a) => a.seq).sort()).toEqual([1, 2, 3]);
    expect(r.last().painted).toBe(true);
    expect(r.statuses).toEqual(["connecting", "connected"]);
  });

  it("batches that arrive before the open answers are acknowledged, in order, once the id is known", async () => {
    openAnswers([
      { type: "frames", seq: 1, data: "AAAA" },
      { type: "frames", seq: 2, data: "AAAA" },
    ]);
    const r = rig();
    r.ctl.start();
    await flush();
    expect(shell.callsOf("rdp_frame_ack")).toEqual([
      { sessionId: "r1", seq: 1 },
      { sessionId: "r1", seq: 2 },
    ]);
    expect(r.last().painted).toBe(true);
  });

  it("widening the stage by 8 px sends one resize, 500 ms after the last change; 5 px sends none", async () => {
    openAnswers([{ type: "meta", width: 1000, height: 700 }]);
    const r = rig();
    r.ctl.start();
    await flush();
    r.stage.clientWidth = 1005;
    r.stage.clientHeight = 705;
    r.ctl.stageResized();
    await clock.advance(600);
    expect(shell.callsOf("rdp_resize")).toEqual([]);
    r.stage.clientWidth = 1004;
    r.ctl.stageResized();
    await clock.advance(300);
    r.stage.clientWidth = 1008;
    r.stage.clientHeight = 700;
    r.ctl.stageResized();
    await clock.advance(499);
    expect(shell.callsOf("rdp_resize")).toEqual([]);
    await clock.advance(1);
    expect(shell.callsOf("rdp_resize")).toEqual([{ sessionId: "r1", width: 1008, height: 700, scale: null }]);
  });

  it("a dropped session shows its reason, schedules a reconnection and opens again after 1 s", async () => {
    openAnswers([{ type: "status", phase: "Session établie" }]);
    const r = rig();
    r.ctl.start();
    await flush();
    const ch = shell.channel(shell.callsOf("rdp_open")[0].onEvent);
    ch.send({ type: "error", message: "Flux RDP interrompu : fin" });
    ch.send({ type: "exit", reason: "Flux RDP interrompu : fin", retryable: true });
    expect(r.last()).toMatchObject({ error: "Flux RDP interrompu : fin", exitReason: "Flux RDP interrompu : fin", pending: true, live: false });
    expect(r.last().lines.slice(-1)).toEqual(["Reconnexion dans 1 s… (tentative 1/10)"]);
    expect(r.toasts).toEqual(["Flux RDP interrompu : fin"]);
    await clock.advance(1000);
    expect(shell.callsOf("rdp_open")).toHaveLength(2);
    expect(r.last()).toMatchObject({ error: null, exitReason: null });
  });

  it("a refused logon is not retried; the overlay offers Reconnecter (not pending)", async () => {
    shell.handle("rdp_open", () => {
      throw "Authentification refusée (NLA) — vérifiez l'identifiant";
    });
    const r = rig();
    r.ctl.start();
    await flush();
    await clock.advance(20000);
    expect(shell.callsOf("rdp_open")).toHaveLength(1);
    expect(r.last()).toMatchObject({ error: "Authentification refusée (NLA) — vérifiez l'identifiant", pending: false });
    r.ctl.reconnectNow();
    expect(shell.callsOf("rdp_open")).toHaveLength(2);
  });

  it("the eleventh reconnection is refused with its line", async () => {
    shell.handle("rdp_open", () => {
      throw "Hôte injoignable (délai dépassé)";
    });
    const r = rig({ policy: new ReconnectPolicy() });
    r.ctl.start();
    await flush();
    for (let i = 0; i < 10; i++) await clock.advance(15000);
    expect(shell.callsOf("rdp_open")).toHaveLength(11);
    expect(r.last().lines.slice(-1)).toEqual(["Reconnexion abandonnée — trop de tentatives."]);
    expect(r.last().pending).toBe(false);
    expect(r.toasts).toHaveLength(1);
  });

  it("a blur releases what is held, the right Windows key included, in the next frame's call", async () => {
    openAnswers();
    const r = rig();
    r.ctl.start();
    await flush();
    r.ctl.input({ type: "key", scancode: 92, extended: true, pressed: true }, { type: "key", scancode: 30, extended: false, pressed: true });
    r.ctl.releaseKeys();
    r.frames.shift()!();
    const [call] = shell.callsOf("rdp_input");
    const ups = (call.events as { scancode?: number; pressed: boolean }[]).filter((e) => !e.pressed).map((e) => e.scancode);
    expect(ups).toContain(92);
    expect(ups).toContain(30);
  });

  it("closing the tab closes the session; a session that answers after the close is closed too", async () => {
    let answer!: (v: unknown) => void;
    shell.handle("rdp_open", () => new Promise((res) => (answer = res)));
    const r = rig();
    r.ctl.start();
    r.ctl.dispose();
    answer({ sessionId: "late", host: "h", port: 1, username: "u", width: 1000, height: 700 });
    await flush();
    expect(shell.callsOf("rdp_close")).toEqual([{ sessionId: "late" }]);
  });
});
