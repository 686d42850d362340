import { describe, expect, it } from "vitest";
import { filterHistory, filterSnippets, relativeTime } from "./commandPanel";
import type { Snippet } from "./vaultTypes";

const at = "2026-01-01T00:00:00.000Z";
const history = [
  { command: "systemctl status nginx", at },
  { command: "ls -la /var/log", at },
  { command: "journalctl -u nginx", at },
];
const snippet = (id: string, name: string, command: string): Snippet => ({ id, name, command, createdAt: at, modifiedAt: at });
const snippets = [
  snippet("1", "Redémarrer nginx", "sudo systemctl restart nginx"),
  snippet("2", "éditer hosts", "sudo nano /etc/hosts"),
  snippet("3", "Espace disque", "df -h"),
  snippet("4", "apt", "sudo apt update"),
];

describe("filter of the history", () => {
  it.each([
    ["SYS", ["systemctl status nginx"]],
    ["", ["systemctl status nginx", "ls -la /var/log", "journalctl -u nginx"]],
    ["   ", ["systemctl status nginx", "ls -la /var/log", "journalctl -u nginx"]],
    ["  NGINX ", ["systemctl status nginx", "journalctl -u nginx"]],
    ["docker", []],
  ])("%j keeps %j in stored order", (filter, kept) => {
    expect(filterHistory(history, filter).map((e) => e.command)).toEqual(kept);
  });
});

describe("filter of the saved commands", () => {
  it.each([
    ["", ["apt", "éditer hosts", "Espace disque", "Redémarrer nginx"]],
    ["SUDO", ["apt", "éditer hosts", "Redémarrer nginx"]],
    ["disque", ["Espace disque"]],
    ["df -h", ["Espace disque"]],
    ["zzz", []],
  ])("%j keeps %j sorted by name", (filter, kept) => {
    expect(filterSnippets(snippets, filter).map((s) => s.name)).toEqual(kept);
  });
});

describe("relative time", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const min = 60_000;
  it.each([
    ["unreadable", "pas une date", ""],
    ["now", ago(0), "à l'instant"],
    ["20 s ago", ago(20_000), "à l'instant"],
    ["in the future", ago(-5 * min), "à l'instant"],
    ["5 minutes ago", ago(5 * min), "il y a 5 minutes"],
    ["59 minutes ago", ago(59 * min), "il y a 59 minutes"],
    ["3 hours ago", ago(180 * min), "il y a 3 heures"],
    ["one day ago", ago(24 * 60 * min), "hier"],
    ["3 days ago", ago(3 * 24 * 60 * min), "il y a 3 jours"],
  ])("%s", (_, time, text) => {
    expect(relativeTime(time, now).replace(/[\u00a0\u202f]/g, " ")).toBe(text);
  });

  it("gives day and short month for older dates", () => {
    expect(relativeTime("2026-01-03T12:00:00Z", now)).toMatch(/^3 janv\.?$/);
  });
});
