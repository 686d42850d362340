/** The theme actually shown for a vault theme setting ("system" follows the OS preference). */
export function effectiveTheme(theme: string | undefined): "light" | "dark" {
  if (theme === "light" || theme === "dark") return theme;
  const mq = typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  return mq && mq.media !== "not all" && !mq.matches ? "light" : "dark";
}
