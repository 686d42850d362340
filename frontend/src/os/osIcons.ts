import ubuntu from "./logos/ubuntu.svg?no-inline";
import debian from "./logos/debian.svg?no-inline";
import raspberrypi from "./logos/raspberrypi.svg?no-inline";
import kali from "./logos/kali.svg?no-inline";
import mint from "./logos/mint.svg?no-inline";
import fedora from "./logos/fedora.svg?no-inline";
import redhat from "./logos/redhat.svg?no-inline";
import centos from "./logos/centos.svg?no-inline";
import rocky from "./logos/rocky.svg?no-inline";
import alma from "./logos/alma.svg?no-inline";
import arch from "./logos/arch.svg?no-inline";
import alpine from "./logos/alpine.svg?no-inline";
import opensuse from "./logos/opensuse.svg?no-inline";
import proxmox from "./logos/proxmox.svg?no-inline";
import linux from "./logos/linux.svg?no-inline";
import freebsd from "./logos/freebsd.svg?no-inline";
import opnsense from "./logos/opnsense.svg?no-inline";
import pfsenseLight from "./logos/pfsense-light.svg?no-inline";
import pfsenseDark from "./logos/pfsense-dark.svg?no-inline";
import macosLight from "./logos/macos-light.svg?no-inline";
import macosDark from "./logos/macos-dark.svg?no-inline";
import cisco from "./logos/cisco.svg?no-inline";
import { windowsLogo } from "./windowsLogo";

export type OsGroup = "linux" | "bsd" | "other";
export type OsGlyph = "network" | "server" | "serial";

export interface OsIconEntry {
  id: string;
  label: string;
  color: string;
  group: OsGroup;
  logo?: string;
  logoDark?: string;
  glyph?: OsGlyph;
}

export const OsIconTable: readonly OsIconEntry[] = [
  { id: "ubuntu", label: "Ubuntu", color: "#E95420", group: "linux", logo: ubuntu },
  { id: "debian", label: "Debian", color: "#D70A53", group: "linux", logo: debian },
  { id: "raspberrypi", label: "Raspberry Pi", color: "#C51A4A", group: "linux", logo: raspberrypi },
  { id: "kali", label: "Kali Linux", color: "#367BF0", group: "linux", logo: kali },
  { id: "mint", label: "Linux Mint", color: "#69A83A", group: "linux", logo: mint },
  { id: "fedora", label: "Fedora", color: "#51A2DA", group: "linux", logo: fedora },
  { id: "redhat", label: "Red Hat", color: "#EE0000", group: "linux", logo: redhat },
  { id: "centos", label: "CentOS", color: "#932279", group: "linux", logo: centos },
  { id: "rocky", label: "Rocky Linux", color: "#10B981", group: "linux", logo: rocky },
  { id: "alma", label: "AlmaLinux", color: "#0F4266", group: "linux", logo: alma },
  { id: "arch", label: "Arch Linux", color: "#1793D1", group: "linux", logo: arch },
  { id: "alpine", label: "Alpine", color: "#0D597F", group: "linux", logo: alpine },
  { id: "opensuse", label: "openSUSE", color: "#73BA25", group: "linux", logo: opensuse },
  { id: "proxmox", label: "Proxmox VE", color: "#E57000", group: "linux", logo: proxmox },
  { id: "linux", label: "Linux (générique)", color: "#2F343C", group: "linux", logo: linux },
  { id: "freebsd", label: "FreeBSD", color: "#AB2B28", group: "bsd", logo: freebsd },
  { id: "opnsense", label: "OPNsense", color: "#D94F00", group: "bsd", logo: opnsense },
  { id: "pfsense", label: "pfSense", color: "#1F3A5F", group: "bsd", logo: pfsenseLight, logoDark: pfsenseDark },
  { id: "windows", label: "Windows", color: "#0078D4", group: "other", logo: windowsLogo },
  { id: "macos", label: "macOS", color: "#1D1D1F", group: "other", logo: macosLight, logoDark: macosDark },
  { id: "cisco", label: "Cisco", color: "#1BA0D7", group: "other", logo: cisco },
  { id: "network", label: "Switch / routeur", color: "#2563A8", group: "other", glyph: "network" },
  { id: "server", label: "Serveur", color: "#34568B", group: "other", glyph: "server" },
  { id: "serial", label: "Console série", color: "#4A5160", group: "other", glyph: "serial" },
];

export const OsGroupLabels: Record<OsGroup, string> = {
  linux: "Linux",
  bsd: "BSD / pare-feu",
  other: "Autres",
};

const byId = new Map(OsIconTable.map((e) => [e.id, e]));

export function findOsIcon(id: string | null | undefined): OsIconEntry | undefined {
  return id ? byId.get(id) : undefined;
}

export interface OsSource {
  protocol: string;
  os?: string | null;
  osIcon?: string | null;
  osDetected?: string | null;
}

/** The tile a connection shows: chosen icon, then detected one, then os/protocol fallback. */
export function connectionOsIcon(c: OsSource): OsIconEntry {
  const chosen = findOsIcon(c.osIcon) ?? findOsIcon(c.osDetected);
  if (chosen) return chosen;
  let id: string;
  if (c.os === "windows") id = "windows";
  else if (c.os === "linux") id = "linux";
  else if (c.protocol === "rdp") id = "windows";
  else if (c.protocol === "ssh") id = "linux";
  else id = "serial";
  return byId.get(id)!;
}

/** The `os` value stored beside a chosen icon. */
export function osValueForIcon(id: string | null | undefined): "auto" | "windows" | "linux" | "custom" {
  const entry = findOsIcon(id);
  if (!entry) return "auto";
  if (entry.id === "windows") return "windows";
  return entry.group === "linux" ? "linux" : "custom";
}

export function isWindowsTarget(c: OsSource): boolean {
  return c.protocol === "rdp" || connectionOsIcon(c).id === "windows";
}
