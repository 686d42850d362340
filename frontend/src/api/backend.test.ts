import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BackendApi } from "./backend";
import { StreamChannel, decodeBase64Bytes, invokeCommand } from "./transport";
import { deferred, flush, installFakeShell, type FakeShell } from "../test/fakeShell";

let shell: FakeShell;
const api = new BackendApi();

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("StreamChannel", () => {
  it.each([
    ["in order", [0, 1, 2]],
    ["reversed", [2, 1, 0]],
    ["shuffled", [1, 2, 0]],
  ])("messages sent %s reach the handler in index order", (_, order) => {
    const got: unknown[] = [];
    const ch = new StreamChannel<string>((m) => got.push(m));
    const fake = shell.channel(ch.toJSON());
    for (const i of order) fake.sendRaw({ index: i, message: `m${i}` });
    expect(got).toEqual(["m0", "m1", "m2"]);
  });

  it("an end notice unregisters once every message up to it has come", () => {
    const got: unknown[] = [];
    const ch = new StreamChannel<string>((m) => got.push(m));
    const fake = shell.channel(ch.toJSON());
    fake.sendRaw({ index: 1, message: "b" });
    fake.sendRaw({ index: 2, end: true });
    expect(got).toEqual([]);
    expect(fake.registered).toBe(true);
    fake.sendRaw({ index: 0, message: "a" });
    expect(got).toEqual(["a", "b"]);
    expect(fake.registered).toBe(false);
  });

  it("a channel without handler drops its messages", () => {
    const ch = new StreamChannel<string>();
    shell.channel(ch.toJSON()).send("lost");
    const got: string[] = [];
    ch.onmessage = (m) => got.push(m);
    shell.channel(ch.toJSON()).send("seen");
    expect(got).toEqual(["seen"]);
  });

  it("travels in the arguments as its text", async () => {
    shell.handle("sftp_download", null);
    await api.downloadSftp("s", "/r", "/l");
    expect(shell.callsOf("sftp_download")[0].onProgress).toMatch(/^__CHANNEL__:\d+$/);
  });
});

describe("errors", () => {
  it("a rejection is the core's text, unchanged", async () => {
    shell.handle("ssh_write", () => {
      throw "session SSH inconnue";
    });
    await expect(api.writeSsh("x", "ls")).rejects.toBe("session SSH inconnue");
  });

  it("outside the shell every call fails with a plain text", async () => {
    shell.uninstall();
    await expect(invokeCommand("get_device_id")).rejects.toBeTypeOf("string");
  });
});

describe("openSsh", () => {
  it("status before the answer is seen; output is decoded; exit without code gives null", async () => {
    const answer = deferred();
    shell.handle("ssh_open", () => answer.promise);
    const seen: unknown[] = [];
    const p = api.openSsh(
      { connectionId: "c", cols: 80, rows: 24 },
      {
        onStatus: (phase, detail) => seen.push(["status", phase, detail]),
        onOutput: (bytes) => seen.push(["output", new TextDecoder().decode(bytes)]),
        onExit: (code, reason, retryable) => seen.push(["exit", code, reason, retryable]),
      },
    );
    const args = shell.callsOf("ssh_open")[0];
    expect(args.opts).toEqual({ connectionId: "c", cols: 80, rows: 24 });
    const ch = shell.channel(args.onEvent);
    ch.send({ type: "status", phase: "Résolution de l'hôte…" });
    answer.resolve({ sessionId: "s1", host: "h", port: 22, username: "u" });
    expect(await p).toEqual({ sessionId: "s1" });
    ch.send({ type: "output", data: btoa("héllo".replace("é", "e")) });
    ch.send({ type: "unknown" });
    ch.send({ type: "exit", reason: "connexion perdue", retryable: true });
    expect(seen).toEqual([
      ["status", "Résolution de l'hôte…", undefined],
      ["output", "hello"],
      ["exit", null, "connexion perdue", true],
    ]);
  });

  it("acknowledges output once the handler says it is parsed; other messages at once", async () => {
    shell.handle("ssh_open", { sessionId: "s1", host: "h", port: 22, username: "u" });
    const parsed: Array<() => void> = [];
    await api.openSsh({ connectionId: "c" }, { onOutput: (_bytes, done) => parsed.push(done) });
    const ch = shell.channel(shell.callsOf("ssh_open")[0].onEvent);
    expect(ch.acknowledged).toBe(true);
    ch.send({ type: "status", phase: "Session établie" });
    ch.send({ type: "output", data: btoa("a") });
    ch.send({ type: "output", data: btoa("b") });
    ch.send({ type: "status", phase: "x" });
    await flush();
    expect(ch.acks).toEqual([1]);
    parsed[0]();
    await flush();
    expect(ch.acks).toEqual([1, 2]);
    parsed[1]();
    await flush();
    expect(ch.acks).toEqual([1, 2, 4]);
  });
});

describe("acknowledged channels", () => {
  it("tell the shell, once per task, how many messages from the first the page is done with", async () => {
    const ch = new StreamChannel<string>(() => undefined, { acknowledged: true });
    const fake = shell.channel(ch.toJSON());
    expect(fake.acknowledged).toBe(true);
    for (let i = 0; i < 4; i += 1) fake.send(`m${i}`);
    ch.done(1);
    ch.done(3);
    await flush();
    expect(fake.acks, "message 0 is not done yet").toEqual([]);
    ch.done(0);
    ch.done(0);
    await flush();
    expect(fake.acks).toEqual([2]);
    ch.done(2);
    await flush();
    expect(fake.acks).toEqual([2, 4]);
  });

  it("count a message whose handler threw as done; other channels never acknowledge", async () => {
    const ch = new StreamChannel<string>(
      () => {
        throw new Error("paint");
      },
      { acknowledged: true },
    );
    const fake = shell.channel(ch.toJSON());
    const quiet = console.error;
    console.error = () => undefined;
    try {
      fake.send("x");
    } finally {
      console.error = quiet;
    }
    await flush();
    expect(fake.acks).toEqual([1]);
    const plain = new StreamChannel<string>(() => undefined);
    const other = shell.channel(plain.toJSON());
    other.send("y");
    plain.done(0);
    await flush();
    expect(other.acknowledged).toBe(false);
    expect(other.acks).toEqual([]);
  });
});

describe("openRdp", () => {
  it("batches before the answer are painted at once and acknowledged in order after it; a throwing paint is still acknowledged", async () => {
    const answer = deferred();
    shell.handle("rdp_open", () => answer.promise);
    shell.handle("rdp_frame_ack", null);
    const painted: number[] = [];
    const p = api.openRdp(
      { connectionId: "c", width: 1024, height: 768 },
      {
        onFrames: (_bytes, seq) => {
          painted.push(seq);
          if (seq === 2) throw new Error("bad batch");
        },
      },
    );
    const ch = shell.channel(shell.callsOf("rdp_open")[0].onEvent);
    ch.send({ type: "frames", seq: 1, data: "AAAA" });
    ch.send({ type: "frames", seq: 2, data: "AAAA" });
    expect(painted).toEqual([1, 2]);
    expect(shell.callsOf("rdp_frame_ack")).toEqual([]);
    answer.resolve({ sessionId: "r1", host: "h", port: 3389, username: "u", width: 1024, height: 768 });
    expect(await p).toEqual({ sessionId: "r1", width: 1024, height: 768 });
    ch.send({ type: "frames", seq: 3, data: "AAAA" });
    expect(shell.callsOf("rdp_frame_ack")).toEqual([
      { sessionId: "r1", seq: 1 },
      { sessionId: "r1", seq: 2 },
      { sessionId: "r1", seq: 3 },
    ]);
  });
});

describe("openRdp, painting off the main thread", () => {
  it("a batch whose paint answers a promise is acknowledged once it settles, a rejected one too", async () => {
    shell.handle("rdp_open", { sessionId: "r1", host: "h", port: 3389, username: "u", width: 800, height: 600 });
    shell.handle("rdp_frame_ack", null);
    const paints: ReturnType<typeof deferred>[] = [];
    await api.openRdp(
      { connectionId: "c", width: 800, height: 600 },
      {
        onFrames: () => {
          const d = deferred();
          paints.push(d);
          return d.promise;
        },
      },
    );
    const ch = shell.channel(shell.callsOf("rdp_open")[0].onEvent);
    ch.send({ type: "frames", seq: 1, data: "AAAA" });
    ch.send({ type: "frames", seq: 2, data: "AAAA" });
    await flush();
    expect(shell.callsOf("rdp_frame_ack")).toEqual([]);
    paints[1].reject(new Error("lz4: taille inattendue"));
    paints[0].resolve(undefined);
    await flush();
    expect(shell.callsOf("rdp_frame_ack").map((a) => a.seq).sort()).toEqual([1, 2]);
  });
});

describe("argument rewrites", () => {
  it("agent requests send null for empty texts and a boolean for the stored password", async () => {
    shell.handle("ombix_deploy_agent", { machineId: "m", online: true, needsPassword: false });
    shell.handle("ombix_update_agent", { needsPassword: false });
    shell.handle("ombix_enroll_windows", { machineId: "m", command: "x" });
    shell.handle("ombix_request", {});
    await api.deployOmbixAgent({
      connectionId: "c",
      name: "n",
      role: "",
      kind: "docker",
      sudoPassword: "",
      useStoredPassword: false,
      grantDocker: true,
    });
    await api.updateOmbixAgent({ connectionId: "c", sudoPassword: "", useStoredPassword: undefined as unknown as boolean });
    await api.enrollOmbixWindows("c", "n", "");
    await api.ombixRequest("GET", "/status");
    expect(shell.callsOf("ombix_deploy_agent")[0].request).toMatchObject({ role: null, sudoPassword: null, grantDocker: true });
    expect(shell.callsOf("ombix_update_agent")[0].request).toEqual({ connectionId: "c", sudoPassword: null, useStoredPassword: false });
    expect(shell.callsOf("ombix_enroll_windows")[0]).toEqual({ connectionId: "c", name: "n", role: null });
    expect(shell.callsOf("ombix_request")[0]).toEqual({ method: "GET", path: "/status", body: null });
  });
});

describe("events", () => {
  it("deep links: the starting links first, then each URL of each payload", async () => {
    shell.handle("plugin:deep-link|get_current", ["halvex-remote://open?connection=a"]);
    const got: string[] = [];
    const stop = await api.subscribeDeepLinks((u) => got.push(u));
    shell.emit("deep-link://new-url", ["halvex-remote://x", "halvex-remote://y"]);
    stop();
    shell.emit("deep-link://new-url", ["halvex-remote://z"]);
    expect(got).toEqual(["halvex-remote://open?connection=a", "halvex-remote://x", "halvex-remote://y"]);
  });

  it("deep links: no starting link, or a failing question, calls back only for later links", async () => {
    shell.handle("plugin:deep-link|get_current", () => {
      throw "indisponible";
    });
    const got: string[] = [];
    await api.subscribeDeepLinks((u) => got.push(u));
    expect(got).toEqual([]);
    shell.emit("deep-link://new-url", ["halvex-remote://later"]);
    expect(got).toEqual(["halvex-remote://later"]);
  });

  it("full-screen watch reads now and after each resize; stopping early leaves no listener", async () => {
    let full = false;
    shell.handle("plugin:window|is_fullscreen", () => full);
    const seen: boolean[] = [];
    const stop = api.onWindowFullscreen((on) => seen.push(on));
    await flush();
    full = true;
    shell.emit("window://resize", {});
    await flush();
    expect(seen).toEqual([false, true]);
    stop();
    expect(shell.listenerCount("window://resize")).toBe(0);

    const early = api.onWindowFullscreen(() => seen.push(true));
    early();
    await flush();
    expect(shell.listenerCount("window://resize")).toBe(0);
    expect(seen).toEqual([false, true]);
  });
});

describe("decodeBase64Bytes", () => {
  it.each([
    ["", []],
    ["AQID", [1, 2, 3]],
    ["/w==", [255]],
  ])("%j", (text, bytes) => {
    expect([...decodeBase64Bytes(text)]).toEqual(bytes);
  });
});
