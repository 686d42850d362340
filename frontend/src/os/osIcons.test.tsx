import { describe, expect, it } from "vitest";
import { createRoot } from "react-dom/client";
import { act } from "react";
import { connectionOsIcon, isWindowsTarget, OsIconTable, osValueForIcon } from "./osIcons";
import { OsTile } from "./OsTile";
import { ProtocolBadge } from "./ProtocolBadge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function render(node: React.ReactNode): Promise<HTMLElement> {
  const div = document.createElement("div");
  await act(async () => createRoot(div).render(node));
  return div;
}

describe("icon of a connection", () => {
  it.each([
    [{ protocol: "ssh", osIcon: "debian", osDetected: "ubuntu" }, "debian"],
    [{ protocol: "ssh", osDetected: "ubuntu" }, "ubuntu"],
    [{ protocol: "ssh", osIcon: "nope", osDetected: "alpine" }, "alpine"],
    [{ protocol: "ssh", osIcon: "nope", osDetected: "also-nope", os: "windows" }, "windows"],
    [{ protocol: "rdp", os: "linux" }, "linux"],
    [{ protocol: "rdp", os: "auto" }, "windows"],
    [{ protocol: "ssh", os: "custom" }, "linux"],
    [{ protocol: "serial", os: "auto" }, "serial"],
  ])("%o gives %s", (conn, id) => {
    expect(connectionOsIcon(conn).id).toBe(id);
  });

  it.each([
    [undefined, "auto"],
    ["", "auto"],
    ["unknown", "auto"],
    ["windows", "windows"],
    ["proxmox", "linux"],
    ["linux", "linux"],
    ["freebsd", "custom"],
    ["macos", "custom"],
    ["serial", "custom"],
  ])("os value for icon %s is %s", (icon, os) => {
    expect(osValueForIcon(icon)).toBe(os);
  });

  it("treats RDP entries and Windows icons as Windows targets", () => {
    expect(isWindowsTarget({ protocol: "rdp", osIcon: "ubuntu" })).toBe(true);
    expect(isWindowsTarget({ protocol: "ssh", osDetected: "windows" })).toBe(true);
    expect(isWindowsTarget({ protocol: "ssh", os: "auto" })).toBe(false);
  });

  it("has unique ids and exactly one kind of image per entry", () => {
    expect(new Set(OsIconTable.map((e) => e.id)).size).toBe(OsIconTable.length);
    for (const e of OsIconTable) expect(Boolean(e.logo) !== Boolean(e.glyph)).toBe(true);
    expect(OsIconTable.filter((e) => e.logoDark).map((e) => e.id)).toEqual(["pfsense", "macos"]);
  });
});

describe("OsTile and ProtocolBadge", () => {
  it("draws a glyph on the entry colour for the serial chip", async () => {
    const el = await render(<OsTile icon={connectionOsIcon({ protocol: "serial" })} size={32} />);
    const tile = el.querySelector(".os-tile") as HTMLElement;
    expect(tile.className).toBe("os-tile");
    expect(tile.style.background).toContain("rgb(74, 81, 96)");
    expect(tile.title).toBe("Console série");
    expect(tile.querySelector("svg")!.getAttribute("width")).toBe(String(Math.round(32 * 0.66)));
  });

  it("gives two-theme logos both images with their theme classes", async () => {
    const el = await render(<OsTile icon={connectionOsIcon({ protocol: "ssh", osIcon: "pfsense" })} title="fw" />);
    const imgs = [...el.querySelectorAll("img")];
    expect(imgs.map((i) => i.className)).toEqual(["os-logo-light", "os-logo-dark"]);
    expect(imgs.every((i) => i.alt === "" && i.getAttribute("draggable") === "false")).toBe(true);
    expect((el.querySelector(".os-tile-logo") as HTMLElement).title).toBe("fw");
  });

  it("gives single logos one image without theme class", async () => {
    const el = await render(<OsTile icon={connectionOsIcon({ protocol: "rdp" })} />);
    const imgs = el.querySelectorAll("img");
    expect(imgs).toHaveLength(1);
    expect(imgs[0].className).toBe("");
    expect(imgs[0].getAttribute("src")!.startsWith("data:image/png;base64,")).toBe(true);
  });

  it.each([
    ["rdp", "RDP"],
    ["ssh", "SSH"],
    ["serial", "Série"],
  ])("badge for %s reads %s", async (protocol, text) => {
    const el = await render(<ProtocolBadge protocol={protocol} />);
    const badge = el.firstElementChild!;
    expect(badge.className).toBe(`proto-badge proto-${protocol}`);
    expect(badge.textContent).toBe(text);
  });
});
