// The editor pane's pure rules: the language mode of a path, the stored layout and split ratio,
// and the sizes the terminal area takes while a file is open.

export type EditorLayout = "side" | "full";

export const RATIO_MIN = 0.3;
export const RATIO_MAX = 0.8;
export const RATIO_DEFAULT = 0.6;

export function parseEditorLayout(stored: string | null): EditorLayout {
  return stored === "full" ? "full" : "side";
}

export function clampRatio(r: number): number {
  return Math.min(RATIO_MAX, Math.max(RATIO_MIN, r));
}

/** The stored ratio: missing, zero or not a number gives the default; the rest is clamped. */
export function parseEditorRatio(stored: string | null): number {
  const r = stored === null || stored.trim() === "" ? NaN : Number(stored);
  if (!Number.isFinite(r) || r === 0) return RATIO_DEFAULT;
  return clampRatio(r);
}

/** The ratio under the pointer, or null while the area has no width. */
export function ratioAt(pointerX: number, areaLeft: number, areaWidth: number): number | null {
  if (!(areaWidth > 0)) return null;
  return clampRatio((pointerX - areaLeft) / areaWidth);
}

/** "--editor-width": the ratio in percent with two decimals. */
export const editorWidthVar = (ratio: number) => `${(ratio * 100).toFixed(2)}%`;

/** "--term-strip": two terminal lines and the frame's inner margins. */
export const termStripVar = (fontSize: number) => `${Math.ceil(fontSize * 1.2 * 2 + 30)}px`;

/** The language modes the editor chunk registers. */
export const EDITOR_LANGUAGES = [
  "shell", "ini", "yaml", "xml", "python", "dockerfile", "markdown", "javascript",
  "sql", "perl", "php", "lua", "html", "css", "hcl", "powershell",
] as const;

const BY_EXTENSION: Record<string, string> = {};
for (const [lang, exts] of [
  ["shell", ".sh .bash .zsh .env .profile .bashrc .zshrc"],
  ["ini", ".ini .conf .cfg .cnf .properties .service .timer .socket .mount .network .netdev .toml .desktop"],
  ["yaml", ".yml .yaml"],
  ["xml", ".xml .xsd .svg .plist"],
  ["python", ".py"],
  ["markdown", ".md"],
  ["javascript", ".js .mjs .cjs .json .ts"],
  ["sql", ".sql"],
  ["perl", ".pl .pm"],
  ["php", ".php"],
  ["lua", ".lua"],
  ["html", ".html .htm"],
  ["css", ".css"],
  ["hcl", ".tf .hcl"],
  ["powershell", ".ps1"],
] as const) {
  for (const e of exts.split(" ")) BY_EXTENSION[e] = lang;
}
const SHELL_NAMES = new Set(["bashrc", "profile", "bash_profile", "zshrc", "bash_aliases"]);
const INI_NAMES = new Set(["ssh_config", "sshd_config", "crontab", "fstab", "hosts", "sudoers", "resolv.conf", "config"]);

export function languageForPath(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1).toLowerCase();
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot) : "";
  const byExt = Object.prototype.hasOwnProperty.call(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : undefined;
  if (byExt) return byExt;
  if (name === "dockerfile" || name.startsWith("dockerfile.")) return "dockerfile";
  const bare = name.startsWith(".") ? name.slice(1) : name;
  if (SHELL_NAMES.has(bare) || name === "environment") return "shell";
  if (INI_NAMES.has(name) || path.startsWith("/etc/")) return "ini";
  return "plaintext";
}
