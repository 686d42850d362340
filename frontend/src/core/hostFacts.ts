// The host facts bar as data: CPU from two samples, the items in their order, their French texts
// and gauge tones. The view only draws what hostBarItems() gives.

/** The facts the bar reads; every field may be absent (the core leaves out what it could not read). */
export interface HostFacts {
  hostname?: string;
  osId?: string;
  osName?: string;
  ips?: string[];
  uptimeSecs?: number;
  load?: (number | null)[];
  cpus?: number;
  cpuTotal?: number;
  cpuIdle?: number;
  cpuPercent?: number;
  memTotal?: number;
  memAvailable?: number;
  diskTotal?: number;
  diskUsed?: number;
  diskLabel?: string;
}

export interface HostBarState {
  info: HostFacts | null;
  previous: HostFacts | null;
  cpu: number | null;
  /** Agent source only: the agent stopped sending figures. */
  agentOffline: boolean;
}

export const emptyHostBar: HostBarState = { info: null, previous: null, cpu: null, agentOffline: false };

const known = (n: number | null | undefined): n is number => typeof n === "number" && Number.isFinite(n);

/** CPU use between two samples of the cumulative counters, or null when they do not tell. */
export function cpuPercentBetween(prev: HostFacts | null, next: HostFacts): number | null {
  if (!prev || !known(prev.cpuTotal) || !known(prev.cpuIdle) || !known(next.cpuTotal) || !known(next.cpuIdle)) return null;
  const total = next.cpuTotal - prev.cpuTotal;
  const idle = next.cpuIdle - prev.cpuIdle;
  if (total <= 0 || idle < 0) return null;
  return Math.min(100, Math.max(0, Math.round(((total - idle) / total) * 100)));
}

/** One new sample: the CPU figure the bar shows next, and this sample kept for the next one. */
export function applyHostFacts(state: HostBarState, info: HostFacts): HostBarState {
  const cpu = known(info.cpuPercent) ? Math.round(info.cpuPercent) : (cpuPercentBetween(state.previous, info) ?? state.cpu);
  return { ...state, info, previous: info, cpu };
}

export type GaugeTone = "ok" | "warn" | "crit";

export function gaugeTone(percent: number): GaugeTone {
  if (percent >= 90) return "crit";
  if (percent >= 75) return "warn";
  return "ok";
}

const decimal = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 });
const whole = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 0 });

/** French number with at most one decimal (1,5). */
export function formatNumber(n: number): string {
  return decimal.format(n);
}

const UNITS = ["o", "Ko", "Mo", "Go", "To", "Po"];

export function formatBytes(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 || Math.abs(value) >= 100 ? whole.format(value) : decimal.format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatUptime(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days >= 1) return `${days} j ${hours} h`;
  if (hours >= 1) return `${hours} h ${minutes} min`;
  return `${minutes} min`;
}

export type HostBarItem =
  | { kind: "fact"; key: string; label: string; value: string; title: string }
  | { kind: "gauge"; key: string; label: string; percent: number; detail: string; tone: GaugeTone; title: string }
  | { kind: "offline"; key: string; value: string; title: string };

function gauge(key: string, label: string, percent: number, detail: string): HostBarItem {
  return { kind: "gauge", key, label, percent, detail, tone: gaugeTone(percent), title: `${label} : ${detail}` };
}

const loadText = (l: number | null | undefined) => (known(l) ? formatNumber(l) : "—");

/** The bar's items in order; empty when there is nothing worth a bar. */
export function hostBarItems(state: HostBarState): HostBarItem[] {
  const info = state.info;
  if (!info) return [];
  const ips = info.ips ?? [];
  const memTotal = known(info.memTotal) ? info.memTotal : undefined;
  const diskTotal = known(info.diskTotal) ? info.diskTotal : undefined;
  if (ips.length === 0 && !info.osName && !known(info.uptimeSecs) && memTotal === undefined && diskTotal === undefined) return [];

  const items: HostBarItem[] = [];
  if (ips.length > 0) {
    const more = ips.length > 1 ? ` +${ips.length - 1}` : "";
    items.push({ kind: "fact", key: "ip", label: "IP", value: ips[0] + more, title: ips.join("\n") });
  }
  if (info.osName) {
    const title = info.hostname ? `${info.hostname} — ${info.osName}` : info.osName;
    items.push({ kind: "fact", key: "os", label: "Système", value: info.osName, title });
  }
  if (known(info.uptimeSecs)) {
    const value = formatUptime(info.uptimeSecs);
    items.push({ kind: "fact", key: "uptime", label: "Allumé depuis", value, title: `Allumé depuis ${value}` });
  }
  const load = info.load;
  if (state.cpu !== null) {
    let detail = `${state.cpu} %`;
    if (known(info.cpus) && info.cpus > 0) detail += ` sur ${info.cpus} cœur${info.cpus > 1 ? "s" : ""}`;
    if (load && load.length > 0) detail += ` · charge ${loadText(load[0])} / ${loadText(load[1])} / ${loadText(load[2])}`;
    items.push(gauge("cpu", "CPU", state.cpu, detail));
  } else if (load && load.length > 0) {
    items.push({ kind: "fact", key: "load", label: "Charge", value: loadText(load[0]), title: "Charge moyenne sur 1 / 5 / 15 minutes" });
  }
  if (memTotal && known(info.memAvailable)) {
    const used = memTotal - info.memAvailable;
    const percent = Math.round((used / memTotal) * 100);
    items.push(gauge("mem", "RAM", percent, `${formatBytes(used)} utilisés sur ${formatBytes(memTotal)}`));
  }
  if (diskTotal && known(info.diskUsed)) {
    const percent = Math.round((info.diskUsed / diskTotal) * 100);
    const label = `Disque ${info.diskLabel || "/"}`;
    items.push(gauge("disk", label, percent, `${formatBytes(info.diskUsed)} utilisés sur ${formatBytes(diskTotal)}`));
  }
  if (state.agentOffline) {
    items.push({
      kind: "offline",
      key: "offline",
      value: "Agent hors ligne",
      title: "L’agent Ombix de cet hôte ne remonte plus de mesures : valeurs du dernier relevé",
    });
  }
  return items;
}

/** An answer of the agent source: its status, and the last figures it holds (or none). */
export function applyAgentAnswer(state: HostBarState, answer: { status: string; info: HostFacts | null }): HostBarState {
  const offline = answer.status !== "online";
  if (!answer.info) return { ...emptyHostBar, agentOffline: offline };
  return { ...applyHostFacts(state, answer.info), agentOffline: offline };
}
