// Which theme the page shows: the vault's, else the one remembered for the unlock screen,
// else the system's colour scheme (followed live).
import { useEffect, useState } from "react";
import { useAppStore } from "../store/appStore";
import { readPref, writePref } from "../prefs/storage";

export const THEME_KEY = "halvex-remote.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export type ResolvedTheme = "light" | "dark" | string;

export function storedTheme(): "light" | "dark" | null {
  const v = readPref(THEME_KEY);
  return v === "light" || v === "dark" ? v : null;
}

export function wantedTheme(vaultTheme: string | undefined | null): string {
  if (vaultTheme) return vaultTheme;
  return storedTheme() ?? "system";
}

function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

/** "system" is light only when the query says explicitly that dark is not preferred. */
export function systemTheme(): "light" | "dark" {
  const mq = darkQuery();
  return mq && mq.media !== "not all" && mq.matches === false ? "light" : "dark";
}

export function resolveTheme(wanted: string): ResolvedTheme {
  return wanted === "system" ? systemTheme() : wanted;
}

/** The resolved theme, kept current; remembers the vault's theme for the next start. */
export function useResolvedTheme(): ResolvedTheme {
  const vaultOpen = useAppStore((s) => s.vault !== null);
  const vaultTheme = useAppStore((s) => s.vault?.settings?.theme || null);
  const [systemTick, setSystemTick] = useState(0);

  useEffect(() => {
    if (vaultTheme) writePref(THEME_KEY, vaultTheme);
  }, [vaultTheme]);

  useEffect(() => {
    const mq = darkQuery();
    if (!mq) return;
    const onChange = () => setSystemTick((n) => n + 1);
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, []);

  void systemTick;
  // An open vault without a theme follows the system, not the theme of another vault.
  return resolveTheme(vaultOpen ? (vaultTheme ?? "system") : wantedTheme(null));
}
