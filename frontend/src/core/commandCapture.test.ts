import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { CommandCapture, recordableCommand } from "./commandCapture";

// jsdom has no canvas; the emulator's colour helper probes one when it loads.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
});

// A real emulator without a screen: the shell's echo is written into it as a PTY would.
let live: Terminal[] = [];
afterEach(() => {
  for (const t of live) t.dispose();
  live = [];
});

function setup(cols = 40) {
  const term = new Terminal({ cols, rows: 10, allowProposedApi: true });
  live.push(term);
  const recorded: string[] = [];
  const capture = new CommandCapture(term, (c) => recorded.push(c));
  const write = (s: string) => new Promise<void>((r) => term.write(s, r));
  /** Types like a user; printable keys come back as the shell's echo. */
  const type = async (data: string, echo: string | null = data) => {
    term.input(data, true);
    if (echo) await write(echo);
  };
  return { term, recorded, capture, write, type };
}

describe("CommandCapture", () => {
  it("records a command typed at the prompt", async () => {
    const s = setup();
    await s.write("user@host:~$ ");
    for (const ch of "ls -la") await s.type(ch);
    await s.type("\r", "\r\n");
    expect(s.recorded).toEqual(["ls -la"]);
  });

  it("skips a leading space, one character and multi-line pastes", async () => {
    const s = setup();
    await s.write("$ ");
    for (const ch of " secret") await s.type(ch);
    await s.type("\r", "\r\n$ ");
    await s.type("l");
    await s.type("\r", "\r\n$ ");
    await s.type("echo a\recho b\r", "echo a\r\na\r\n$ echo b\r\nb\r\n$ ");
    expect(s.recorded).toEqual([]);
  });

  it("takes the screen text after an arrow-key correction", async () => {
    const s = setup();
    await s.write("$ ");
    for (const ch of "cd /tpm") await s.type(ch);
    // Left, erase the p, Right, type p: the shell redraws the tail as it goes.
    await s.type("\x1b[D", "\b");
    await s.type("\x7f", "\b\x1b[Km\b");
    await s.type("\x1b[C", "\x1b[C");
    await s.type("p");
    await s.type("\r", "\r\n");
    expect(s.recorded).toEqual(["cd /tmp"]);
  });

  it("records a command that wraps onto the next row", async () => {
    const s = setup(20);
    await s.write("prompt$ ");
    const cmd = "echo abcdefghijklmnopqrstuvwxyz";
    for (const ch of cmd) await s.type(ch);
    await s.type("\r", "\r\n");
    expect(s.recorded).toEqual([cmd]);
  });

  it("prefers the keystrokes when the echo lags behind", async () => {
    const s = setup();
    await s.write("$ ");
    await s.type("git status", "git st");
    await s.type("\r", null);
    expect(s.recorded).toEqual(["git status"]);
  });

  it("records nothing when the prompt was redrawn differently or in the alternate screen", async () => {
    const s = setup();
    await s.write("$ ");
    await s.type("vim");
    await s.write("\r\nother> ");
    await s.type("\r", "\r\n");
    await s.write("\x1b[?1049h");
    await s.type("dd");
    await s.type("\r", "\r\n");
    expect(s.recorded).toEqual([]);
  });

  it("resets on Ctrl+C", async () => {
    const s = setup();
    await s.write("$ ");
    await s.type("sleep 10");
    await s.type("\x03", "^C\r\n$ ");
    await s.type("\r", "\r\n");
    expect(s.recorded).toEqual([]);
  });
});

describe("recordableCommand", () => {
  it.each([
    ["ls", "ls"], ["  ", null], [" ls", null], ["l", null], ["ls  ", "ls"],
    ["a".repeat(1000), "a".repeat(1000)], ["a".repeat(1001), null], ["a\nb", null],
  ])("case %#", (input, out) => {
    expect(recordableCommand(input)).toBe(out);
  });
});
