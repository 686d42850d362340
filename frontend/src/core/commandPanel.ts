// The command panel's lists: the filter, the order of saved commands and the relative times.
import type { HistoryEntry, Snippet } from "./vaultTypes";

const needle = (filter: string) => filter.trim().toLowerCase();

/** History entries whose command holds the filter (any case), in their stored order. */
export function filterHistory(entries: readonly HistoryEntry[], filter: string): HistoryEntry[] {
  const n = needle(filter);
  return n ? entries.filter((e) => e.command.toLowerCase().includes(n)) : [...entries];
}

const byName = new Intl.Collator("fr");

/** Saved commands whose name or command holds the filter, sorted by name. */
export function filterSnippets(snippets: readonly Snippet[], filter: string): Snippet[] {
  const n = needle(filter);
  const kept = n
    ? snippets.filter((s) => s.name.toLowerCase().includes(n) || s.command.toLowerCase().includes(n))
    : [...snippets];
  return kept.sort((a, b) => byName.compare(a.name, b.name));
}

const relative = new Intl.RelativeTimeFormat("fr", { numeric: "auto" });
const dayMonth = new Intl.DateTimeFormat("fr-FR", { day: "numeric", month: "short" });

/** "à l'instant", "il y a 5 minutes", "hier", "3 janv."; empty for an unreadable time. */
export function relativeTime(at: string, now: number): string {
  const t = Date.parse(at);
  if (Number.isNaN(t)) return "";
  const m = Math.round((t - now) / 60000);
  if (m > -1) return "à l'instant";
  if (m > -60) return relative.format(m, "minute");
  const h = Math.round(m / 60);
  if (h > -24) return relative.format(h, "hour");
  const d = Math.round(h / 24);
  if (d > -7) return relative.format(d, "day");
  return dayMonth.format(new Date(t));
}
