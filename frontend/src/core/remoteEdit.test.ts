import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64, decodeUtf8, encodeUtf8, utf8Length } from "./bytesText";
import {
  buildInjectionLines,
  injectionLinesFor,
  injectionToken,
  isPasswordPrompt,
  parseEditMessage,
  saveCommand,
  startsInteractiveShell,
} from "./remoteEdit";
import { remoteEditScript } from "./remoteEditScript";

const TOKEN = "0123456789abcdef0123456789abcdef";
const b64 = (s: string) => bytesToBase64(encodeUtf8(s));

describe("the injection lines", () => {
  it("cut 1,601 base64 characters into three assignments and the eval, each after a space", () => {
    const b64text = "A".repeat(800) + "B".repeat(800) + "C";
    const lines = injectionLinesFor(b64text).split("\n");
    expect(lines.pop()).toBe("");
    expect(lines).toEqual([
      ` __hvx_s='${"A".repeat(800)}'`,
      ` __hvx_s="$__hvx_s"'${"B".repeat(800)}'`,
      ` __hvx_s="$__hvx_s"'C'`,
      ` eval "$(printf %s "$__hvx_s" | base64 -d)"; unset __hvx_s`,
    ]);
  });

  it("encode the script as UTF-8 then base64 in chunks of 800", () => {
    const script = "echo é\n".repeat(300);
    const lines = buildInjectionLines(script).split("\n").slice(0, -2);
    const chunks = lines.map((l) => l.match(/'([^']*)'$/)![1]);
    expect(chunks.slice(0, -1).every((c) => c.length === 800)).toBe(true);
    expect(decodeUtf8(base64ToBytes(chunks.join(""))!, true)).toBe(script.slice(0, -1));
  });

  it("drop comment lines and blank lines before encoding", () => {
    const lines = buildInjectionLines("# head\n\necho a\n   # indented\n  \necho b\n");
    const chunk = lines.split("\n")[0].match(/'([^']*)'$/)![1];
    expect(decodeUtf8(base64ToBytes(chunk)!, true)).toBe("echo a\necho b");
  });

  it("carry the injection's token inside the base64 text only", () => {
    const lines = buildInjectionLines(remoteEditScript(TOKEN));
    expect(lines).not.toContain(TOKEN);
    const joined = lines
      .split("\n")
      .slice(0, -2)
      .map((l) => l.match(/'([^']*)'$/)![1])
      .join("");
    const script = decodeUtf8(base64ToBytes(joined)!, true)!;
    expect(script).toContain(`__hvx_t='${TOKEN}'`);
    expect(script.split("\n").some((l) => l.trim() === "" || l.trim().startsWith("#"))).toBe(false);
  });

  it("refuse a token shorter than 128 bits", () => {
    expect(() => remoteEditScript("abc")).toThrow();
    expect(() => injectionToken(new Uint8Array(15))).toThrow();
    expect(injectionToken(new Uint8Array(16).fill(171))).toBe("ab".repeat(16));
  });
});

describe("the new-shell test", () => {
  it.each([
    ["bash", true],
    ["zsh -l", true],
    ["exec zsh -l", true],
    ["/bin/sh -", true],
    ["bash --login -i", true],
    ["bash script.sh", false],
    ["sh -c 'id'", false],
    ["su", true],
    ["su -", true],
    ["su - postgres", true],
    ["su -c id", false],
    ["su --command=id root", false],
    ["sudo -i", true],
    ["sudo -s", true],
    ["sudo -u postgres -i", true],
    ["sudo -u postgres psql", false],
    ["sudo", false],
    ["sudo -u root", false],
    ["sudo bash", true],
    ["sudo su -", true],
    ["sudo -u postgres bash -l", true],
    ["  ksh  ", true],
    ["ls -l", false],
    ["", false],
    ["exec", false],
  ])("%j gives %s", (command, expected) => {
    expect(startsInteractiveShell(command)).toBe(expected);
  });
});

describe("the password prompt", () => {
  it.each([
    ["Password:", true],
    ["password for alice: ", true],
    ["[sudo] Mot de passe de alice : ", true],
    ["[sudo] password for alice:", true],
    ["Enter passphrase for key '/home/a/.ssh/id': ", true],
    ["Passwort:", true],
    ["Contraseña:", true],
    ["Senha:", true],
    ["Password: ****", true],
    ["Password: ●●●", true],
    ["mot de passe：", true],
    ["alice@host:~$ ", false],
    ["alice@host:~$ echo password", false],
    ["Password: typed", false],
    ["root@srv:/etc# ", false],
  ])("%j gives %s", (line, expected) => {
    expect(isPasswordPrompt(line)).toBe(expected);
  });
});

describe("the OSC messages", () => {
  const open = (fields: string[]) => parseEditMessage([TOKEN, "open", ...fields].join(";"), TOKEN);

  it("count only with the token of the last injection as first field", () => {
    expect(parseEditMessage(`${TOKEN};ready`, TOKEN)).toEqual({ kind: "ready" });
    expect(parseEditMessage("ready", TOKEN)).toBeNull();
    expect(parseEditMessage(`open;${b64("/etc/x")};rw;1;`, TOKEN)).toBeNull();
    expect(parseEditMessage(`${"f".repeat(32)};ready`, TOKEN)).toBeNull();
    expect(parseEditMessage(`${TOKEN};ready`, null)).toBeNull();
    expect(parseEditMessage(`;ready`, null)).toBeNull();
    expect(parseEditMessage(`${TOKEN};shout`, TOKEN)).toBeNull();
  });

  it("read saved results, anything unknown or missing being an error", () => {
    const r = (f: string) => parseEditMessage(`${TOKEN};saved${f}`, TOKEN);
    expect(r(";ok")).toEqual({ kind: "saved", result: "ok" });
    expect(r(";conflict")).toEqual({ kind: "saved", result: "conflict" });
    expect(r(";boom")).toEqual({ kind: "saved", result: "err" });
    expect(r("")).toEqual({ kind: "saved", result: "err" });
    expect(parseEditMessage(`${TOKEN};closed`, TOKEN)).toEqual({ kind: "closed" });
  });

  it.each([
    ["a UTF-8 file", [b64("/tmp/é.txt"), "rw", "1", b64("héllo\n")], { path: "/tmp/é.txt", mode: "rw", exists: true, text: "héllo\n" }],
    ["a new empty file", [b64("/tmp/n"), "sudo", "0", ""], { path: "/tmp/n", mode: "sudo", exists: false, text: "" }],
    ["missing mode and exists", [b64("/a")], { path: "/a", mode: "rw", exists: true, text: "" }],
    ["an unknown mode", [b64("/a"), "root", "1", ""], { path: "/a", mode: "rw", exists: true, text: "" }],
    ["a read-only file", [b64("/a"), "ro", "1", b64("x")], { path: "/a", mode: "ro", exists: true, text: "x" }],
    ["a byte-order mark", [b64("/a"), "rw", "1", b64("\ufeffx")], { path: "/a", mode: "rw", exists: true, text: "\ufeffx" }],
    ["a zero byte", [b64("/a"), "rw", "1", bytesToBase64(new Uint8Array([0x61, 0, 0x62]))], { path: "/a", mode: "rw", exists: true, text: null }],
    ["Latin-1 bytes", [b64("/a"), "rw", "1", bytesToBase64(new Uint8Array([0x63, 0xe9]))], { path: "/a", mode: "rw", exists: true, text: null }],
    ["bad base64", [b64("/a"), "rw", "1", "@@@"], { path: "/a", mode: "rw", exists: true, text: null }],
  ])("open %s", (_name, fields, expected) => {
    expect(open(fields as string[])).toEqual({ kind: "open", ...expected });
  });
});

describe("the save command", () => {
  it("is the letter, the base64 length on ten digits, then the base64", () => {
    expect(saveCommand("123456789", false)).toBe("s0000000012" + b64("123456789"));
    expect(saveCommand("", true)).toBe("S0000000000");
  });

  it("refuses text above 3,000,000 bytes of UTF-8", () => {
    expect(saveCommand("a".repeat(3_000_000), false)).not.toBeNull();
    expect(saveCommand("é".repeat(1_500_001), false)).toBeNull();
  }, 30_000);
});

describe("base64 and UTF-8", () => {
  it("round-trip random bytes and text", () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    for (let n = 0; n < 200; n += 1) {
      const bytes = Uint8Array.from({ length: n }, () => Math.floor(rnd() * 256));
      expect(base64ToBytes(bytesToBase64(bytes))).toEqual(bytes);
      expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
      const text = String.fromCodePoint(...Array.from({ length: n % 20 }, () => Math.floor(rnd() * 0x10ffff) % 0xd000));
      expect(encodeUtf8(text)).toEqual(new Uint8Array(Buffer.from(text, "utf8")));
      expect(utf8Length(text)).toBe(Buffer.byteLength(text, "utf8"));
      expect(decodeUtf8(encodeUtf8(text), true)).toBe(text);
    }
  });

  it.each([
    ["an overlong slash", [0xc0, 0xaf]],
    ["a surrogate", [0xed, 0xa0, 0x80]],
    ["a cut sequence", [0xe2, 0x82]],
    ["a stray continuation", [0x80]],
    ["above U+10FFFF", [0xf4, 0x90, 0x80, 0x80]],
  ])("strict decoding refuses %s, lenient replaces it", (_n, bytes) => {
    expect(decodeUtf8(new Uint8Array(bytes), true)).toBeNull();
    expect(decodeUtf8(new Uint8Array(bytes), false)).toContain("\ufffd");
  });
});
