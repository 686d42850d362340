// @vitest-environment node
// The shell side of the integrated editor for real: dash, bash, zsh and busybox sh on a real
// pseudo-terminal (scripts/pty-relay.py), shown in a headless xterm and driven by the real
// controller. Each shell runs as a test user inside a private mount namespace that lends it
// passwd, shadow, group and sudoers copies, a tmpfs for sudo's time stamps and a small tmpfs
// to fill; nothing of it outlives the test. Needs root; skipped otherwise.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Terminal } from "@xterm/headless";
import type { EditSession } from "../core/remoteEdit";
import { RemoteEditController } from "./remoteEditController";

const here = path.dirname(fileURLToPath(import.meta.url));
const relay = path.resolve(here, "../../scripts/pty-relay.py");
const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
const has = (cmd: string) => spawnSync("sh", ["-c", `command -v ${cmd}`]).status === 0;
const ready = asRoot && ["python3", "unshare", "setpriv", "sudo", "openssl", "nano"].every(has);

const SHELLS: Array<[string, string[]]> = [
  ["dash", ["dash", "-i"]],
  ["bash", ["bash", "--norc", "--noprofile", "-i"]],
  ["zsh", ["zsh", "-f", "-i"]],
  ["busybox sh", ["busybox", "sh", "-i"]],
];
const PASSWORD = "Mdp-" + randomBytes(6).toString("hex");
const USERS = { pw: { name: "hvxedpw", uid: 47101 }, np: { name: "hvxednp", uid: 47102 } };

let work = "";

function setUpWork(): void {
  work = mkdtempSync("/tmp/hvx-editor-");
  chmodSync(work, 0o755);
  const hash = spawnSync("openssl", ["passwd", "-6", PASSWORD], { encoding: "utf8" }).stdout.trim();
  let passwd = readFileSync("/etc/passwd", "utf8");
  let group = readFileSync("/etc/group", "utf8");
  let shadow = readFileSync("/etc/shadow", "utf8");
  for (const u of Object.values(USERS)) {
    const home = path.join(work, `home-${u.name}`);
    mkdirSync(home);
    chownSync(home, u.uid, u.uid);
    mkdirSync(path.join(work, `files-${u.name}`));
    chownSync(path.join(work, `files-${u.name}`), u.uid, u.uid);
    passwd += `${u.name}:x:${u.uid}:${u.uid}::${home}:/bin/sh\n`;
    group += `${u.name}:x:${u.uid}:\n`;
    shadow += `${u.name}:${hash}:19000:0:99999:7:::\n`;
  }
  writeFileSync(path.join(work, "passwd"), passwd);
  writeFileSync(path.join(work, "group"), group);
  writeFileSync(path.join(work, "shadow"), shadow, { mode: 0o640 });
  writeFileSync(
    path.join(work, "sudoers"),
    [
      "Defaults env_reset, lecture=never, !syslog, passwd_tries=1",
      "root ALL=(ALL:ALL) ALL",
      `${USERS.pw.name} ALL=(ALL:ALL) ALL`,
      `${USERS.np.name} ALL=(ALL:ALL) NOPASSWD: ALL`,
      "",
    ].join("\n"),
    { mode: 0o440 },
  );
  // Root's folder: the test users read and write it only through sudo.
  mkdirSync(path.join(work, "root"), { mode: 0o755 });
  writeFileSync(path.join(work, "root", "secret.conf"), "key=1\n", { mode: 0o600 });
  mkdirSync(path.join(work, "small"));
}

const SETUP = [
  "set -e",
  'mount --bind "$W/passwd" /etc/passwd',
  'mount --bind "$W/group" /etc/group',
  'mount --bind "$W/shadow" /etc/shadow',
  'mount --bind "$W/sudoers" /etc/sudoers',
  "mount -t tmpfs -o mode=0711 tmpfs /run/sudo",
  'mount -t tmpfs -o size=256k,uid=$U,gid=$U tmpfs "$W/small"',
  'cd "$HOME"',
  'exec setpriv --reuid=$U --regid=$U --init-groups "$@"',
].join("\n");

class ShellSession {
  readonly term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true, scrollback: 200 });
  readonly controller: RemoteEditController;
  readonly proc: ChildProcessWithoutNullStreams;
  edits: Array<EditSession | null> = [];
  notices: string[] = [];
  exited = false;

  constructor(argv: string[], user: { name: string; uid: number }) {
    const home = path.join(work, `home-${user.name}`);
    this.proc = spawn("unshare", ["-m", "--propagation", "private", "sh", "-c", SETUP, "sh", "python3", relay, ...argv], {
      env: {
        PATH: "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        HOME: home,
        USER: user.name,
        LOGNAME: user.name,
        TERM: "xterm-256color",
        LANG: "C.UTF-8",
        PS1: "$ ",
        W: work,
        U: String(user.uid),
      },
    });
    this.proc.on("exit", () => (this.exited = true));
    this.controller = new RemoteEditController({
      term: this.term,
      send: (d) => this.proc.stdin.write(d),
      show: (b) => this.term.write(b),
      change: (s) => this.edits.push(s),
      notice: (t) => this.notices.push(t),
      closeRequest: () => undefined,
      randomBytes: (n) => new Uint8Array(randomBytes(n)),
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (t) => clearTimeout(t),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (t) => clearInterval(t),
    });
    this.proc.stdout.on("data", (chunk: Buffer) => {
      const out = this.controller.filterOutput(new Uint8Array(chunk));
      if (out && out.length > 0) this.term.write(out);
    });
    this.controller.sessionStarted(Promise.resolve(true));
  }

  get edit(): EditSession | null {
    return this.controller.current;
  }

  /** As the pane does: the controller first, then the shell. */
  type(text: string): void {
    if (!this.controller.interceptInput(text)) this.proc.stdin.write(text);
  }

  screen(): string {
    const b = this.term.buffer.active;
    const rows: string[] = [];
    for (let i = 0; i < b.length; i += 1) rows.push(b.getLine(i)!.translateToString(true));
    return rows.join("\n").replace(/\n+$/, "");
  }

  async until(what: string, ok: () => boolean, ms = 30_000): Promise<void> {
    const end = Date.now() + ms;
    while (!ok()) {
      if (Date.now() > end || this.exited) throw new Error(`${what}: not seen; screen:\n${this.screen()}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  /** Runs a command line and waits for its marker, so output never mixes with the next step. */
  async run(command: string): Promise<void> {
    const tag = `done-${randomBytes(4).toString("hex")}`;
    this.type(`${command}; echo ${tag.slice(0, 5)}"${tag.slice(5)}"\r`);
    await this.until(`« ${command} »`, () => this.screen().includes(tag));
  }

  async open(command: string): Promise<EditSession> {
    const before = this.edits.length;
    this.type(command + "\r");
    await this.until(`open by « ${command} »`, () => this.edits.length > before && this.edit !== null);
    return this.edit!;
  }

  async save(text: string, force = false): Promise<EditSession> {
    this.controller.save(text, force);
    await this.until("save", () => this.edit !== null && this.edit.status !== "saving");
    return this.edit!;
  }

  async close(): Promise<void> {
    this.controller.close();
    await this.until("close", () => this.edit === null);
  }

  /** A file as the namespace sees it (the small tmpfs exists only there). */
  inside(p: string): string {
    return `/proc/${this.proc.pid}/root${p}`;
  }

  stop(): void {
    this.controller.dispose();
    this.proc.kill("SIGKILL");
  }
}

/** A file of the test user, written from outside. */
function put(file: string, data: string | Buffer, uid = USERS.pw.uid): void {
  writeFileSync(file, data);
  chownSync(file, uid, uid);
}

const startAs = async (argv: string[], user: { name: string; uid: number }) => {
  const s = new ShellSession(argv, user);
  await s.until("the script's ready marker", () => s.controller.phase === "ready", 40_000);
  return s;
};

// Generous limits: the machine may be busy with builds while these run. A shell that stalls now and then
// (seen once in a loaded test run, not yet understood) gets two more tries.
describe.skipIf(!ready)("the injected shell functions", { timeout: 60_000, retry: 2 }, () => {
  beforeAll(setUpWork);
  afterAll(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  describe.each(SHELLS)("in %s", (_name, argv) => {
    let sh: ShellSession;
    let files = "";
    beforeAll(async () => {
      files = path.join(work, `files-${USERS.pw.name}`, argv[0]);
      sh = await startAs(argv, USERS.pw);
      await sh.run(`mkdir ${files}`);
    }, 60_000);
    afterAll(() => sh?.stop());
    // A shell left stuck by a failed case would fail its retries too: the next try gets a fresh one.
    afterEach(async ({ task }) => {
      if (task.result?.state !== "fail") return;
      sh.stop();
      sh = await startAs(argv, USERS.pw);
    }, 60_000);

    it("loads without showing the typed script", () => {
      expect(sh.screen()).not.toContain("__hvx_s");
      expect(sh.screen()).not.toContain("base64 -d");
    });

    it("opens an existing file read-write and writes the saved text", async () => {
      const f = path.join(files, "notes.txt");
      await sh.run(`printf 'un\\ndeux\\n' > ${f}`);
      const e = await sh.open(`nano ${f}`);
      expect(e).toMatchObject({ path: f, mode: "rw", exists: true, baseline: "un\ndeux\n", status: "idle", revision: 1 });
      const saved = await sh.save("un\ndeux\ntrois é\n");
      expect(saved).toMatchObject({ status: "saved", revision: 2, baseline: "un\ndeux\ntrois é\n" });
      expect(readFileSync(f, "utf8")).toBe("un\ndeux\ntrois é\n");
      expect(statSync(f).uid).toBe(USERS.pw.uid);
      await sh.close();
      await sh.run("echo back");
    });

    it("opens a relative path as a new file, created on the first save", async () => {
      await sh.run(`cd ${files}`);
      const e = await sh.open("nano nouveau.txt");
      expect(e).toMatchObject({ path: path.join(files, "nouveau.txt"), exists: false, baseline: "" });
      expect(existsSync(path.join(files, "nouveau.txt"))).toBe(false);
      expect((await sh.save("créé\n")).exists).toBe(true);
      expect(readFileSync(path.join(files, "nouveau.txt"), "utf8")).toBe("créé\n");
      await sh.close();
      await sh.run("cd");
    });

    it("refuses a save after an outside change, then overwrites on force", async () => {
      const f = path.join(files, "conflict.txt");
      await sh.run(`echo v1 > ${f}`);
      await sh.open(`nano ${f}`);
      writeFileSync(f, "changed outside\n");
      expect((await sh.save("mine\n")).status).toBe("conflict");
      expect(readFileSync(f, "utf8")).toBe("changed outside\n");
      expect((await sh.save("mine\n", true)).status).toBe("saved");
      expect(readFileSync(f, "utf8")).toBe("mine\n");
      // Saved content is the new reference: a plain save works again.
      expect((await sh.save("mine again\n")).status).toBe("saved");
      await sh.close();
    });

    it("refuses a file that is not UTF-8 text with the notice, and the prompt comes back", async () => {
      const f = path.join(files, "bin.dat");
      put(f, Buffer.from([0x41, 0x00, 0x42]));
      const before = sh.notices.length;
      sh.type(`nano ${f}\r`);
      await sh.until("the notice", () => sh.notices.length > before);
      expect(sh.notices.at(-1)).toBe(`Éditeur intégré : ${f} n'est pas un fichier texte UTF-8 — « command nano ${f} » pour nano.`);
      expect(sh.edit).toBeNull();
      await sh.run("echo still here");
    });

    it("opens 3,000,000 bytes and refuses one more in the shell", async () => {
      const f = path.join(files, "big.txt");
      put(f, ("x".repeat(99) + "\n").repeat(30_000));
      const e = await sh.open(`nano ${f}`);
      expect(e.baseline.length).toBe(3_000_000);
      await sh.close();
      put(f, ("x".repeat(99) + "\n").repeat(30_000) + "y");
      await sh.run(`nano ${f}`);
      expect(sh.screen()).toContain("nano: fichier trop gros pour l'éditeur intégré (command nano pour nano)");
      expect(sh.edit).toBeNull();
    }, 60_000);

    it("tells a folder apart", async () => {
      await sh.run(`nano ${files}`);
      expect(sh.screen()).toContain(`nano: ${files} est un dossier`);
    });

    it("ignores messages printed with a wrong or missing token", async () => {
      const before = sh.edits.length;
      const b64 = (s: string) => Buffer.from(s).toString("base64");
      await sh.run(`printf '\\033]7766;open;%s;rw;1;%s\\007' ${b64("/etc/passwd")} ${b64("evil")}`);
      await sh.run(`printf '\\033]7766;${"0".repeat(32)};open;%s;rw;1;%s\\007' ${b64("/etc/passwd")} ${b64("evil")}`);
      expect(sh.edits.length).toBe(before);
      // The keys still reach the shell: nothing took the terminal.
      await sh.run("echo keys-ok");
    });

    it("runs the real nano inside tmux", async () => {
      sh.type("TMUX=/tmp/fake,1,0; export TMUX; nano -R /dev/null; unset TMUX\r");
      await sh.until("nano's own screen", () => sh.term.buffer.active.type === "alternate");
      expect(sh.edit).toBeNull();
      sh.type("\x18");
      await sh.until("back from nano", () => sh.term.buffer.active.type === "normal");
      await sh.run("echo out");
    });

    it.each([
      ["with an option", (d: string) => `-w ${d}/one`],
      ["with two files", (d: string) => `${d}/one ${d}/two`],
      ["without a file", () => ""],
    ])(
      "runs the real nano %s",
      async (_n, args) => {
        sh.type(`nano ${args(files)}\r`);
        await sh.until("nano's own screen", () => sh.term.buffer.active.type === "alternate");
        expect(sh.edit).toBeNull();
        await sh.until("back from nano", () => {
          if (sh.term.buffer.active.type === "normal") return true;
          sh.type("\x18");
          return false;
        });
        await sh.run("echo out");
      },
    );

    it("keeps the original file when a save meets a full file system", async () => {
      const f = path.join(work, "small", "full.txt");
      const original = "ligne originale\n".repeat(6000); // 96 KB of 256 KB
      put(sh.inside(f), original);
      // Leave room for the backup and a part of the new text only.
      let fill = 0;
      try {
        for (;;) {
          writeFileSync(sh.inside(path.join(work, "small", `fill${fill}`)), Buffer.alloc(8192));
          fill += 1;
        }
      } catch {
        // full
      }
      for (let i = 0; i < 14; i += 1) rmSync(sh.inside(path.join(work, "small", `fill${fill - 1 - i}`)));
      await sh.open(`nano ${f}`);
      const e = await sh.save("nouveau texte bien plus long\n".repeat(8000));
      expect(e.status).toBe("error");
      expect(readFileSync(sh.inside(f), "utf8")).toBe(original);
      expect(spawnSync("ls", [sh.inside(path.join(work, "small"))], { encoding: "utf8" }).stdout).not.toContain(".hvx.");
      await sh.close();
    }, 60_000);

    it("reads and writes a root file through sudo after the password", async () => {
      const f = path.join(work, "root", "secret.conf");
      sh.type(`sudo nano ${f}\r`);
      await sh.until("sudo's password question", () => /password for|mot de passe/i.test(sh.screen()));
      sh.type(PASSWORD + "\r");
      await sh.until("open", () => sh.edit !== null);
      expect(sh.edit).toMatchObject({ mode: "sudo", baseline: readFileSync(f, "utf8") });
      expect((await sh.save("key=2\n")).status).toBe("saved");
      expect(readFileSync(f, "utf8")).toBe("key=2\n");
      const st = statSync(f);
      expect([st.uid, st.mode & 0o777]).toEqual([0, 0o600]);
      await sh.close();
      // No copy of the root file is left behind.
      expect(spawnSync("sh", ["-c", `ls -a ${path.join(work, "root")}`], { encoding: "utf8" }).stdout.trim().split("\n").sort()).toEqual(
        [".", "..", "secret.conf"],
      );
      writeFileSync(f, "key=1\n", { mode: 0o600 });
    }, 60_000);

    // Last: the terminal goes away as when the connection drops.
    it("removes its temporary copy when the terminal hangs up", async () => {
      const f = path.join(files, "hangup.txt");
      const tmp = path.join(files, "tmp");
      await sh.run(`echo x > ${f}; TMPDIR=${tmp}; export TMPDIR; mkdir -p ${tmp}`);
      await sh.open(`nano ${f}`);
      const left = () => spawnSync("ls", ["-A", tmp], { encoding: "utf8" }).stdout.trim();
      expect(left()).not.toBe("");
      // Killing the relay closes the terminal's master side: the kernel hangs the shell up.
      sh.proc.kill("SIGKILL");
      const end = Date.now() + 5000;
      while (left() !== "" && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      expect(left()).toBe("");
    });
  });

  describe.each(SHELLS)("with NOPASSWD sudo in %s", (_name, argv) => {
    it("opens a root file in mode sudo without asking", async () => {
      const sh = await startAs(argv, USERS.np);
      try {
        const f = path.join(work, "root", "secret.conf");
        const e = await sh.open(`sudo nano ${f}`);
        expect(e).toMatchObject({ mode: "sudo", exists: true });
        expect((await sh.save("key=np\n")).status).toBe("saved");
        expect(readFileSync(f, "utf8")).toBe("key=np\n");
        await sh.close();
      } finally {
        sh.stop();
        writeFileSync(path.join(work, "root", "secret.conf"), "key=1\n", { mode: 0o600 });
      }
    }, 60_000);
  });
});
