import { describe, expect, it } from "vitest";
import { createRoot } from "react-dom/client";
import { act } from "react";
import { newConnection } from "../core/vaultDoc";
import {
  formFromRecord,
  isFormDirty,
  mergeStoredChange,
  portAfterProtocolChange,
  recordFromForm,
  type ConnectionForm,
} from "./connectionForm";
import { parseNotes, parseInline } from "../core/notes";
import { NotesView } from "./NotesView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const base = newConnection({ id: "c", name: "web", host: "web.lan", port: 22, protocol: "ssh" });
const form = (over: Partial<ConnectionForm>, rec = base) => ({ ...formFromRecord(rec), ...over });

describe("record from form", () => {
  const cases: [string, Partial<ConnectionForm>, Record<string, unknown>][] = [
    ["blank name takes the trimmed host", { name: "  ", host: "  h.lan " }, { name: "h.lan", host: "h.lan" }],
    ["port abc is not stored", { port: "abc" }, { port: undefined }],
    ["port 0 is not stored", { port: "0", protocol: "rdp" }, { port: undefined }],
    ["port 70000 is not stored", { port: "70000" }, { port: undefined }],
    ["empty port is not stored", { port: " " }, { port: undefined }],
    ["port 2222 kept", { port: " 2222 " }, { port: 2222 }],
    ["port 65535 kept", { port: "65535", protocol: "rdp" }, { port: 65535 }],
    ["port 1 kept", { port: "1" }, { port: 1 }],
    ["serial default speed", { port: "", protocol: "serial" }, { port: 115200 }],
    ["key without choice", { authMethod: "key", keyRef: "" }, { authMethod: "key", keyId: undefined, keyPath: undefined }],
    ["vault key", { authMethod: "key", keyRef: "vault:k1" }, { authMethod: "key", keyId: "k1", keyPath: undefined }],
    ["key path trimmed", { authMethod: "key", keyRef: " /root/.ssh/id " }, { keyPath: "/root/.ssh/id", keyId: undefined }],
    ["password clears key fields", { authMethod: "password", keyRef: "vault:k1" }, { authMethod: undefined, keyId: undefined, keyPath: undefined }],
    ["key on RDP is ignored", { protocol: "rdp", authMethod: "key", keyRef: "vault:k" }, { authMethod: undefined, keyId: undefined }],
    ["tags split, trimmed, a set", { tagsText: " prod, ,web,prod ,prod" }, { tags: ["prod", "web"] }],
    ["tags differing in case are two tags", { tagsText: "prod, Prod" }, { tags: ["prod", "Prod"] }],
    ["no icon keeps os", { osIcon: "" }, { osIcon: undefined }],
    ["icon sets os", { osIcon: "debian" }, { osIcon: "debian", os: "linux" }],
    ["custom icon", { osIcon: "cisco" }, { os: "custom" }],
    ["fps 30 absent", { fps: "30" }, { display: { resolution: "fullscreen", colorDepth: 32 } }],
    ["fps 60 stored", { fps: "60" }, { display: { resolution: "fullscreen", colorDepth: 32, fps: 60 } }],
    [
      "custom resolution with empty width",
      { resolution: "custom", customWidth: "", customHeight: "1000" },
      { display: { resolution: "custom", colorDepth: 32, customWidth: 1600, customHeight: 1000 } },
    ],
    ["rdp security auto absent", { protocol: "rdp", rdpSecurity: "auto" }, { rdpSecurity: undefined }],
    ["rdp security nla", { protocol: "rdp", rdpSecurity: "nla" }, { rdpSecurity: "nla" }],
    ["security ignored off RDP", { protocol: "ssh", rdpSecurity: "tls" }, { rdpSecurity: undefined }],
    ["drive path only with drives", { drives: false, drivePath: "/srv" }, { redirections: { clipboard: true, printers: false, drives: false } }],
    ["drive path trimmed", { drives: true, drivePath: " /srv " }, { redirections: { clipboard: true, printers: false, drives: true, drivePath: "/srv" } }],
    ["terminal theme off RDP", { terminalTheme: "alerte" }, { terminalTheme: "alerte" }],
    ["no terminal theme for RDP", { protocol: "rdp", terminalTheme: "alerte" }, { terminalTheme: undefined }],
  ];
  it.each(cases)("%s", (_, over, expected) => {
    const patch = recordFromForm(form(over)) as Record<string, unknown>;
    for (const [k, v] of Object.entries(expected)) {
      expect(k in patch || v === undefined).toBe(true);
      expect(patch[k]).toEqual(v);
    }
  });

  it("an invalid port leaves the stored port out of the patch, not set to nothing", () => {
    for (const port of ["abc", "0", "70000", "-1", "22.5", ""]) expect("port" in recordFromForm(form({ port }))).toBe(false);
  });

  it("without icon leaves os out of the patch", () => {
    expect("os" in recordFromForm(form({ osIcon: "" }))).toBe(false);
  });

  it("round-trips a stored record to a clean form", () => {
    const rec = newConnection({
      protocol: "rdp",
      port: 3390,
      display: { resolution: "custom", customWidth: 1024, customHeight: 768, colorDepth: 24, fps: 15 },
      rdpSecurity: "tls",
      tags: ["a", "b"],
    });
    const f = formFromRecord(rec);
    expect(isFormDirty(f, rec)).toBe(false);
    expect(isFormDirty({ ...f, notes: "x" }, rec)).toBe(true);
    expect(recordFromForm(f).display).toEqual(rec.display);
  });
});

describe("protocol change port rule", () => {
  it.each([
    ["22", "rdp", "3389"],
    ["3389", "ssh", "22"],
    ["115200", "ssh", "22"],
    ["", "serial", "115200"],
    ["2222", "rdp", "2222"],
  ] as const)("port %s to %s gives %s", (port, protocol, out) => {
    expect(portAfterProtocolChange(port, protocol)).toBe(out);
  });
});

describe("changes from elsewhere", () => {
  it("copies only the changed fields and keeps what is being typed", () => {
    const typed = form({ notes: "en cours", name: "web" });
    const after = { ...base, host: "new.lan", notes: "" };
    const merged = mergeStoredChange(typed, base, after);
    expect(merged.host).toBe("new.lan");
    expect(merged.notes).toBe("en cours");
  });
  it("returns the same form when nothing visible changed", () => {
    const f = formFromRecord(base);
    expect(mergeStoredChange(f, base, { ...base, usageCount: 4 })).toBe(f);
  });
});

describe("notes", () => {
  it("parses blocks", () => {
    const blocks = parseNotes("# T\r\n\n#### four\n###### six\n- a\n* b\n1. one\n2) two\npara\nnext\n```\n<b>x</b>\n```\ntail");
    expect(blocks.map((b) => b.kind + (b.kind === "heading" ? b.level : ""))).toEqual([
      "heading1", "heading4", "heading4", "ul", "ol", "p", "code", "p",
    ]);
    expect(blocks[6]).toEqual({ kind: "code", text: "<b>x</b>" });
    expect(blocks[5]).toEqual({ kind: "p", content: [{ kind: "text", text: "para next" }] });
  });

  it.each([
    ["**gras** et *ital*", [["bold", "gras"], ["text", " et "], ["italic", "ital"]]],
    ["_x_ `y`", [["italic", "x"], ["text", " "], ["code", "y"]]],
    ["[site](https://a.fr/x)", [["link", "site"]]],
    ["[ftp](ftp://a.fr)", [["text", "ftp"]]],
    ["[mail](mailto:a@b.fr)", [["text", "mail"]]],
    ["[js](javascript:alert(1))", [["text", "js"], ["text", ")"]]],
  ])("inline %s", (src, expected) => {
    expect(parseInline(src).map((p) => [p.kind, p.text])).toEqual(expected);
  });

  async function render(notes: string) {
    const div = document.createElement("div");
    await act(async () => createRoot(div).render(<NotesView notes={notes} />));
    return div;
  }

  it("renders markup in the notes as text", async () => {
    const el = await render("<img src=x onerror=alert(1)>\n\n**<script>x</script>**");
    expect(el.querySelector("img")).toBeNull();
    expect(el.querySelector("script")).toBeNull();
    expect(el.querySelector("p")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(el.querySelector("strong")!.textContent).toBe("<script>x</script>");
  });

  it("opens web links outside without opener", async () => {
    const el = await render("[a](HTTPS://x.fr) [m](mailto:x@y.fr)");
    const links = el.querySelectorAll("a");
    expect(links).toHaveLength(1);
    expect(links[0].getAttribute("rel")).toBe("noopener noreferrer");
    expect(links[0].getAttribute("target")).toBe("_blank");
  });

  it("shows the empty text for blank notes", async () => {
    const el = await render("  \n ");
    expect(el.innerHTML).toBe('<p class="md-empty">Aucun commentaire.</p>');
  });
});
