import { beforeEach, describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64, decodeUtf8, encodeUtf8 } from "../core/bytesText";
import type { EditSession } from "../core/remoteEdit";
import { RemoteEditController, type EditTerminal } from "./remoteEditController";

// An emulator reduced to what the controller reads: one cursor line, the buffer kind, the OSC hook.
class FakeTerminal implements EditTerminal {
  line = "alice@host:~$ ";
  osc: ((data: string) => boolean | Promise<boolean>) | null = null;
  disposed = false;
  parser = {
    registerOscHandler: (id: number, h: (data: string) => boolean | Promise<boolean>) => {
      expect(id).toBe(7766);
      this.osc = h;
      return { dispose: () => void (this.disposed = true) };
    },
  };
  buffer = {
    active: {
      type: "normal" as "normal" | "alternate",
      baseY: 0,
      cursorY: 0,
      getLine: () => ({ translateToString: () => this.line }),
    },
  };
}

// Timers that move only when the test says so.
class ManualClock {
  t = 0;
  private seq = 0;
  private timers = new Map<number, { at: number; every: number | null; fn: () => void }>();
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms, null);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clear = (id: unknown) => void this.timers.delete(id as number);
  private add(fn: () => void, ms: number, every: number | null) {
    this.seq += 1;
    this.timers.set(this.seq, { at: this.t + ms, every, fn });
    return this.seq as unknown as ReturnType<typeof setTimeout>;
  }
  advance(ms: number) {
    const end = this.t + ms;
    for (;;) {
      let next: [number, { at: number; every: number | null; fn: () => void }] | null = null;
      for (const e of this.timers) if (e[1].at <= end && (!next || e[1].at < next[1].at)) next = e;
      if (!next) break;
      const [id, timer] = next;
      this.t = timer.at;
      if (timer.every === null) this.timers.delete(id);
      else timer.at += timer.every;
      timer.fn();
    }
    this.t = end;
  }
}

const enc = (s: string) => encodeUtf8(s);
const dec = (b: Uint8Array | null) => (b ? decodeUtf8(b, false) : null);
const b64 = (s: string) => bytesToBase64(encodeUtf8(s));

let term: FakeTerminal;
let clock: ManualClock;
let sent: string[];
let shown: string[];
let changes: Array<EditSession | null>;
let notices: string[];
let closeRequests: number;
let c: RemoteEditController;

function make() {
  return new RemoteEditController({
    term,
    send: (d) => sent.push(d),
    show: (b) => shown.push(dec(b)!),
    change: (s) => changes.push(s),
    notice: (t) => notices.push(t),
    closeRequest: () => (closeRequests += 1),
    randomBytes: (n) => new Uint8Array(n).fill(0x5a),
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clear,
    setInterval: clock.setInterval,
    clearInterval: clock.clear,
  });
}

const TOKEN = "5a".repeat(16);
const osc = (payload: string) => term.osc!(payload);

/** Starts a session on a POSIX host and lets the prompt settle until the script is typed. */
async function toHiding() {
  c.sessionStarted(Promise.resolve(true));
  await Promise.resolve();
  c.filterOutput(enc("Linux host\r\nalice@host:~$ "));
  clock.advance(400);
  expect(c.phase).toBe("hiding");
}

async function toReady() {
  await toHiding();
  const out = c.filterOutput(enc(` __hvx_s='…'\r\n\x1b]7766;${TOKEN};ready\x07alice@host:~$ `));
  expect(dec(out)).toBe("\r\x1b[2Kalice@host:~$ ");
  expect(c.phase).toBe("ready");
}

function openFile(text: string, mode = "rw", exists = "1", path = "/tmp/x.txt") {
  osc(`${TOKEN};open;${b64(path)};${mode};${exists};${b64(text)}`);
}

beforeEach(() => {
  term = new FakeTerminal();
  clock = new ManualClock();
  sent = [];
  shown = [];
  changes = [];
  notices = [];
  closeRequests = 0;
  c = make();
});

describe("finding the prompt", () => {
  it("types the script once output has been quiet for 350 ms", async () => {
    c.sessionStarted(Promise.resolve(true));
    await Promise.resolve();
    c.filterOutput(enc("alice@host:~$ "));
    clock.advance(300);
    expect(sent).toEqual([]);
    clock.advance(100);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatch(/^ __hvx_s='/);
    expect(sent[0]).toMatch(/unset __hvx_s\n$/);
    expect(c.phase).toBe("hiding");
  });

  it("waits while the cursor line asks for a password, then injects at the next prompt", async () => {
    c.sessionStarted(Promise.resolve(true));
    await Promise.resolve();
    term.line = "[sudo] Mot de passe de alice : ";
    c.filterOutput(enc(term.line));
    clock.advance(2000);
    expect(sent).toEqual([]);
    term.line = "root@host:~# ";
    c.filterOutput(enc("\r\n" + term.line));
    clock.advance(400);
    expect(sent).toHaveLength(1);
  });

  it("never injects on the alternate screen or while the user types a line", async () => {
    c.sessionStarted(Promise.resolve(true));
    await Promise.resolve();
    c.filterOutput(enc("$ "));
    term.buffer.active.type = "alternate";
    clock.advance(1000);
    expect(sent).toEqual([]);
    term.buffer.active.type = "normal";
    expect(c.interceptInput("ls")).toBe(false);
    clock.advance(5_000);
    expect(sent).toEqual([]);
    c.interceptInput("\r");
    c.filterOutput(enc("file\r\n$ "));
    clock.advance(400);
    expect(sent).toHaveLength(1);
  });

  it("goes on waiting past the limit while a line is being typed, and stops once it is done", async () => {
    c.sessionStarted(Promise.resolve(true));
    await Promise.resolve();
    c.interceptInput("ec");
    clock.advance(20_000);
    expect(c.phase).toBe("waiting");
    c.interceptInput("ho\r");
    clock.advance(200);
    expect(c.phase).toBe("off");
  });

  it("gives up after 12 s without a prompt, and at once on a host without a POSIX shell", async () => {
    c.sessionStarted(Promise.resolve(true));
    await Promise.resolve();
    clock.advance(12_200);
    expect(c.phase).toBe("off");
    c.sessionStarted(Promise.resolve(false));
    await Promise.resolve();
    expect(c.phase).toBe("off");
    c.sessionStarted(Promise.reject(new Error("x")));
    await Promise.resolve();
    await Promise.resolve();
    expect(c.phase).toBe("off");
    expect(sent).toEqual([]);
  });

  it("injects again into the new shell after su -, with a fresh wait of 90 s", async () => {
    await toReady();
    c.commandRun("sudo -u postgres psql");
    expect(c.phase).toBe("ready");
    c.commandRun("su -");
    expect(c.phase).toBe("waiting");
    c.filterOutput(enc("Password: "));
    term.line = "Password: ";
    clock.advance(60_000);
    expect(sent).toHaveLength(1);
    term.line = "root@host:~# ";
    c.filterOutput(enc("\r\nroot@host:~# "));
    clock.advance(400);
    expect(sent).toHaveLength(2);
  });
});

describe("the hidden injection", () => {
  it("holds output back until the marker and sends the keys typed meanwhile in order", async () => {
    await toHiding();
    expect(c.filterOutput(enc(" __hvx_s='abc"))).toBeNull();
    expect(c.interceptInput("l")).toBe(true);
    expect(c.interceptInput("s")).toBe(true);
    // The marker may arrive cut in two.
    expect(c.filterOutput(enc(`'\r\n\x1b]7766;${TOKEN};rea`))).toBeNull();
    expect(sent).toHaveLength(1);
    expect(dec(c.filterOutput(enc("dy\x07$ ")))).toBe("\r\x1b[2K$ ");
    expect(sent.slice(1)).toEqual(["l", "s"]);
    expect(c.filterOutput(enc("after"))).toEqual(enc("after"));
  });

  it("shows everything held after 5 s without the marker and gives up the editor", async () => {
    await toHiding();
    c.filterOutput(enc("sh: eval: not found\r\n"));
    c.interceptInput("x");
    clock.advance(5000);
    expect(c.phase).toBe("off");
    expect(shown).toEqual(["sh: eval: not found\r\n"]);
    expect(sent.slice(1)).toEqual(["x"]);
  });

  it("ignores a marker with another token", async () => {
    await toHiding();
    expect(c.filterOutput(enc(`\x1b]7766;${"00".repeat(16)};ready\x07`))).toBeNull();
    expect(c.phase).toBe("hiding");
  });
});

describe("messages from the shell", () => {
  it("open a UTF-8 file, take the terminal's keys, and ask to close on Ctrl+C", async () => {
    await toReady();
    openFile("héllo\n");
    expect(c.current).toEqual({ path: "/tmp/x.txt", mode: "rw", exists: true, baseline: "héllo\n", status: "idle", revision: 1 });
    expect(c.interceptInput("a")).toBe(true);
    expect(closeRequests).toBe(0);
    expect(c.interceptInput("\x03")).toBe(true);
    expect(closeRequests).toBe(1);
  });

  it.each([
    ["without a token", () => osc(`open;${b64("/etc/shadow")};rw;1;${b64("x")}`)],
    ["with a wrong token", () => osc(`${"00".repeat(16)};open;${b64("/etc/shadow")};rw;1;${b64("x")}`)],
    ["with the token cut short", () => osc(`${TOKEN.slice(0, 31)};open;${b64("/a")};rw;1;`)],
  ])("are ignored %s", async (_n, send) => {
    await toReady();
    expect(send()).toBe(true);
    expect(c.current).toBeNull();
    expect(changes).toEqual([]);
  });

  it("open nothing before the script is ready, nor while the feature is off", async () => {
    openFile("x");
    expect(changes).toEqual([]);
    await toHiding();
    openFile("x");
    expect(changes).toEqual([]);
  });

  it("refuse a file that is not UTF-8 text with the notice and a close command", async () => {
    await toReady();
    osc(`${TOKEN};open;${b64("/bin/ls")};rw;1;${bytesToBase64(new Uint8Array([0x7f, 0x45, 0, 1]))}`);
    expect(c.current).toBeNull();
    expect(sent.at(-1)).toBe("q0000000000");
    expect(notices).toEqual(["Éditeur intégré : /bin/ls n'est pas un fichier texte UTF-8 — « command nano /bin/ls » pour nano."]);
    osc(`${TOKEN};open;;rw;1;${bytesToBase64(new Uint8Array([0xff]))}`);
    expect(notices[1]).toBe("Éditeur intégré : ce fichier n'est pas un fichier texte UTF-8 — « command nano  » pour nano.");
  });

  it("keep sudo and ro modes and count anything else as rw", async () => {
    await toReady();
    openFile("", "sudo", "0", "/etc/new");
    expect(c.current).toMatchObject({ mode: "sudo", exists: false, baseline: "" });
    osc(`${TOKEN};closed`);
    expect(c.current).toBeNull();
    openFile("", "weird");
    expect(c.current?.mode).toBe("rw");
  });
});

describe("saving and closing", () => {
  it("types the header and base64, then takes the new baseline on ok", async () => {
    await toReady();
    openFile("a");
    c.save("hello world!");
    const cmd = sent.at(-1)!;
    expect(cmd.slice(0, 11)).toBe("s0000000016");
    expect(dec(base64ToBytes(cmd.slice(11)))).toBe("hello world!");
    expect(c.current?.status).toBe("saving");
    // Keys reach the shell during a save (sudo may ask for a password).
    expect(c.interceptInput("secret\r")).toBe(false);
    c.save("again");
    expect(sent.at(-1)).toBe(cmd);
    osc(`${TOKEN};saved;ok`);
    expect(c.current).toMatchObject({ status: "saved", baseline: "hello world!", revision: 2, exists: true });
  });

  it("reports a conflict and saves with force on request", async () => {
    await toReady();
    openFile("a");
    c.save("b");
    osc(`${TOKEN};saved;conflict`);
    expect(c.current).toMatchObject({ status: "conflict", baseline: "a", revision: 1 });
    c.save("b", true);
    expect(sent.at(-1)!.slice(0, 11)).toBe("S0000000004");
    osc(`${TOKEN};saved;oops`);
    expect(c.current?.status).toBe("error");
  });

  it("refuses text above 3,000,000 bytes before sending anything", async () => {
    await toReady();
    openFile("a");
    const before = sent.length;
    c.save("é".repeat(1_500_001));
    expect(sent.length).toBe(before);
    expect(c.current?.status).toBe("error");
    expect(notices).toEqual(["Éditeur intégré : fichier trop gros pour être enregistré (3 Mo au plus)."]);
  });

  it("does not save a read-only file", async () => {
    await toReady();
    openFile("a", "ro");
    const before = sent.length;
    c.save("b");
    expect(sent.length).toBe(before);
  });

  it("closes through the shell, not while saving", async () => {
    await toReady();
    openFile("a");
    c.save("b");
    c.close();
    expect(sent.at(-1)!.startsWith("s")).toBe(true);
    osc(`${TOKEN};saved;ok`);
    c.close();
    expect(sent.at(-1)).toBe("q0000000000");
    expect(c.current).not.toBeNull();
    osc(`${TOKEN};closed`);
    expect(c.current).toBeNull();
    expect(changes.at(-1)).toBeNull();
  });

  it("keeps the file of an ended session visible until it is closed, and ignores its token since", async () => {
    await toReady();
    openFile("a");
    c.sessionEnded();
    expect(c.current?.status).toBe("disconnected");
    expect(c.interceptInput("x")).toBe(false);
    c.save("b");
    expect(c.current?.status).toBe("disconnected");
    osc(`${TOKEN};closed`);
    expect(c.current).not.toBeNull();
    const before = sent.length;
    c.close();
    expect(sent.length).toBe(before);
    expect(c.current).toBeNull();
  });

  it("shows the held output when the session ends during the injection", async () => {
    await toHiding();
    c.filterOutput(enc("partial"));
    c.sessionEnded();
    expect(shown).toEqual(["partial"]);
    expect(c.phase).toBe("off");
  });

  it("removes its OSC handler when disposed", () => {
    c.dispose();
    expect(term.disposed).toBe(true);
  });
});
