// The twelve terminal colour themes and the appearance of one connection's terminal.

export type TerminalColors = {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
};

export type TerminalTheme = {
  id: string;
  label: string;
  light: boolean;
  /** Colour of the frame behind the terminal. */
  panel: string;
  colors: TerminalColors;
};

const COLORS: Record<string, TerminalColors> = {
  "halvex-dark": {
    background: "rgba(0,0,0,0)",
    foreground: "#DDE4EE",
    cursor: "#7AACF6",
    cursorAccent: "#0A1230",
    selectionBackground: "rgba(122,172,246,0.32)",
    black: "#0E121C",
    red: "#FF8F80",
    green: "#7FD8A0",
    yellow: "#F1C56A",
    blue: "#9CC3F0",
    magenta: "#9B8CFF",
    cyan: "#83BDC3",
    white: "#C9D1DE",
    brightBlack: "#8B95A7",
    brightRed: "#FFB0A6",
    brightGreen: "#A3E6BC",
    brightYellow: "#F6D894",
    brightBlue: "#BCD7F6",
    brightMagenta: "#B9AEFF",
    brightCyan: "#A8D3D7",
    brightWhite: "#EEF2F8",
  },
  "halvex-light": {
    background: "rgba(0,0,0,0)",
    foreground: "#1D2230",
    cursor: "#2563EB",
    cursorAccent: "#FFFFFF",
    selectionBackground: "rgba(37,99,235,0.22)",
    black: "#1F2430",
    red: "#C4314B",
    green: "#1D8656",
    yellow: "#946200",
    blue: "#2563EB",
    magenta: "#6D5CE0",
    cyan: "#0E7C8C",
    white: "#7A8397",
    brightBlack: "#5A6273",
    brightRed: "#D9485F",
    brightGreen: "#239E68",
    brightYellow: "#AD7600",
    brightBlue: "#3B7BFF",
    brightMagenta: "#8475EE",
    brightCyan: "#1391A3",
    brightWhite: "#98A0B3",
  },
  "alert": {
    background: "#1C0A0F",
    foreground: "#F6E4E7",
    cursor: "#FF5A6E",
    cursorAccent: "#1C0A0F",
    selectionBackground: "rgba(255,90,110,0.32)",
    black: "#2A1117",
    red: "#FF6B7D",
    green: "#6FD3A5",
    yellow: "#F0CB7C",
    blue: "#7FA6FF",
    magenta: "#D69CFF",
    cyan: "#7FD0E4",
    white: "#E3CDD1",
    brightBlack: "#6B3F48",
    brightRed: "#FF97A4",
    brightGreen: "#93E3BE",
    brightYellow: "#F6DCA3",
    brightBlue: "#A6C1FF",
    brightMagenta: "#E5BDFF",
    brightCyan: "#A5E0EE",
    brightWhite: "#FFF3F5",
  },
  "dracula": {
    background: "#282A36",
    foreground: "#F8F8F2",
    cursor: "#F8F8F2",
    cursorAccent: "#282A36",
    selectionBackground: "#44475A",
    black: "#21222C",
    red: "#FF5555",
    green: "#50FA7B",
    yellow: "#F1FA8C",
    blue: "#BD93F9",
    magenta: "#FF79C6",
    cyan: "#8BE9FD",
    white: "#F8F8F2",
    brightBlack: "#6272A4",
    brightRed: "#FF6E6E",
    brightGreen: "#69FF94",
    brightYellow: "#FFFFA5",
    brightBlue: "#D6ACFF",
    brightMagenta: "#FF92DF",
    brightCyan: "#A4FFFF",
    brightWhite: "#FFFFFF",
  },
  "nord": {
    background: "#2E3440",
    foreground: "#D8DEE9",
    cursor: "#D8DEE9",
    cursorAccent: "#2E3440",
    selectionBackground: "#434C5E",
    black: "#3B4252",
    red: "#BF616A",
    green: "#A3BE8C",
    yellow: "#EBCB8B",
    blue: "#81A1C1",
    magenta: "#B48EAD",
    cyan: "#88C0D0",
    white: "#E5E9F0",
    brightBlack: "#4C566A",
    brightRed: "#BF616A",
    brightGreen: "#A3BE8C",
    brightYellow: "#EBCB8B",
    brightBlue: "#81A1C1",
    brightMagenta: "#B48EAD",
    brightCyan: "#8FBCBB",
    brightWhite: "#ECEFF4",
  },
  "one-dark": {
    background: "#282C34",
    foreground: "#ABB2BF",
    cursor: "#528BFF",
    cursorAccent: "#282C34",
    selectionBackground: "#3E4451",
    black: "#282C34",
    red: "#E06C75",
    green: "#98C379",
    yellow: "#E5C07B",
    blue: "#61AFEF",
    magenta: "#C678DD",
    cyan: "#56B6C2",
    white: "#ABB2BF",
    brightBlack: "#5C6370",
    brightRed: "#E06C75",
    brightGreen: "#98C379",
    brightYellow: "#E5C07B",
    brightBlue: "#61AFEF",
    brightMagenta: "#C678DD",
    brightCyan: "#56B6C2",
    brightWhite: "#FFFFFF",
  },
  "catppuccin": {
    background: "#1E1E2E",
    foreground: "#CDD6F4",
    cursor: "#F5E0DC",
    cursorAccent: "#1E1E2E",
    selectionBackground: "#45475A",
    black: "#45475A",
    red: "#F38BA8",
    green: "#A6E3A1",
    yellow: "#F9E2AF",
    blue: "#89B4FA",
    magenta: "#F5C2E7",
    cyan: "#94E2D5",
    white: "#BAC2DE",
    brightBlack: "#585B70",
    brightRed: "#F38BA8",
    brightGreen: "#A6E3A1",
    brightYellow: "#F9E2AF",
    brightBlue: "#89B4FA",
    brightMagenta: "#F5C2E7",
    brightCyan: "#94E2D5",
    brightWhite: "#A6ADC8",
  },
  "gruvbox": {
    background: "#282828",
    foreground: "#EBDBB2",
    cursor: "#EBDBB2",
    cursorAccent: "#282828",
    selectionBackground: "#504945",
    black: "#282828",
    red: "#CC241D",
    green: "#98971A",
    yellow: "#D79921",
    blue: "#458588",
    magenta: "#B16286",
    cyan: "#689D6A",
    white: "#A89984",
    brightBlack: "#928374",
    brightRed: "#FB4934",
    brightGreen: "#B8BB26",
    brightYellow: "#FABD2F",
    brightBlue: "#83A598",
    brightMagenta: "#D3869B",
    brightCyan: "#8EC07C",
    brightWhite: "#EBDBB2",
  },
  "monokai": {
    background: "#272822",
    foreground: "#F8F8F2",
    cursor: "#F8F8F0",
    cursorAccent: "#272822",
    selectionBackground: "#49483E",
    black: "#272822",
    red: "#F92672",
    green: "#A6E22E",
    yellow: "#F4BF75",
    blue: "#66D9EF",
    magenta: "#AE81FF",
    cyan: "#A1EFE4",
    white: "#F8F8F2",
    brightBlack: "#75715E",
    brightRed: "#F92672",
    brightGreen: "#A6E22E",
    brightYellow: "#F4BF75",
    brightBlue: "#66D9EF",
    brightMagenta: "#AE81FF",
    brightCyan: "#A1EFE4",
    brightWhite: "#F9F8F5",
  },
  "solarized-dark": {
    background: "#002B36",
    foreground: "#93A1A1",
    cursor: "#93A1A1",
    cursorAccent: "#002B36",
    selectionBackground: "#073642",
    black: "#073642",
    red: "#DC322F",
    green: "#859900",
    yellow: "#B58900",
    blue: "#268BD2",
    magenta: "#D33682",
    cyan: "#2AA198",
    white: "#EEE8D5",
    brightBlack: "#586E75",
    brightRed: "#CB4B16",
    brightGreen: "#859900",
    brightYellow: "#B58900",
    brightBlue: "#268BD2",
    brightMagenta: "#6C71C4",
    brightCyan: "#2AA198",
    brightWhite: "#FDF6E3",
  },
  "solarized-light": {
    background: "#FDF6E3",
    foreground: "#586E75",
    cursor: "#586E75",
    cursorAccent: "#FDF6E3",
    selectionBackground: "#EEE8D5",
    black: "#073642",
    red: "#DC322F",
    green: "#859900",
    yellow: "#B58900",
    blue: "#268BD2",
    magenta: "#D33682",
    cyan: "#2AA198",
    white: "#93A1A1",
    brightBlack: "#002B36",
    brightRed: "#CB4B16",
    brightGreen: "#586E75",
    brightYellow: "#657B83",
    brightBlue: "#839496",
    brightMagenta: "#6C71C4",
    brightCyan: "#93A1A1",
    brightWhite: "#657B83",
  },
  "github-light": {
    background: "#FFFFFF",
    foreground: "#24292F",
    cursor: "#0969DA",
    cursorAccent: "#FFFFFF",
    selectionBackground: "rgba(9,105,218,0.2)",
    black: "#24292F",
    red: "#CF222E",
    green: "#116329",
    yellow: "#4D2D00",
    blue: "#0969DA",
    magenta: "#8250DF",
    cyan: "#1B7C83",
    white: "#6E7781",
    brightBlack: "#57606A",
    brightRed: "#A40E26",
    brightGreen: "#1A7F37",
    brightYellow: "#633C01",
    brightBlue: "#218BFF",
    brightMagenta: "#A475F9",
    brightCyan: "#3192AA",
    brightWhite: "#8C959F",
  },
};

// Order of the list offered in the settings. Brand themes draw on a transparent
// terminal over their own panel colour; the others paint the panel like the terminal.
const TABLE: Array<[id: string, label: string, light: boolean, panel: string | null]> = [
  ["halvex-dark", "Halvex (charte)", false, "rgba(14, 18, 28, 0.90)"],
  ["halvex-light", "Halvex clair", true, "rgba(255, 255, 255, 0.82)"],
  ["alert", "Alerte (production)", false, null],
  ["dracula", "Dracula", false, null],
  ["nord", "Nord", false, null],
  ["one-dark", "One Dark", false, null],
  ["catppuccin", "Catppuccin Mocha", false, null],
  ["gruvbox", "Gruvbox sombre", false, null],
  ["monokai", "Monokai", false, null],
  ["solarized-dark", "Solarized sombre", false, null],
  ["solarized-light", "Solarized clair", true, null],
  ["github-light", "GitHub clair", true, null],
];

export const TERMINAL_THEMES: readonly TerminalTheme[] = TABLE.map(([id, label, light, panel]) => ({
  id,
  label,
  light,
  panel: panel ?? COLORS[id].background,
  colors: COLORS[id],
}));

export const DEFAULT_TERMINAL_THEME_ID = "halvex-dark";
export const DEFAULT_TERMINAL_FONT_SIZE = 13;
export const MIN_TERMINAL_FONT_SIZE = 9;
export const MAX_TERMINAL_FONT_SIZE = 24;

const BY_ID = new Map(TERMINAL_THEMES.map((t) => [t.id, t]));

export function terminalThemeById(id: string | null | undefined): TerminalTheme | undefined {
  if (!id || id === "auto") return undefined;
  return BY_ID.get(id);
}

/** The connection's theme, else the settings' one, else the brand theme. */
export function resolveTerminalTheme(
  connectionTheme: string | null | undefined,
  settingsTheme: string | null | undefined,
): TerminalTheme {
  return (
    terminalThemeById(connectionTheme) ??
    terminalThemeById(settingsTheme) ??
    (BY_ID.get(DEFAULT_TERMINAL_THEME_ID) as TerminalTheme)
  );
}

export function clampTerminalFontSize(size: unknown): number {
  const n = typeof size === "number" ? size : Number(size);
  if (!Number.isFinite(n)) return DEFAULT_TERMINAL_FONT_SIZE;
  return Math.min(MAX_TERMINAL_FONT_SIZE, Math.max(MIN_TERMINAL_FONT_SIZE, Math.round(n)));
}

export type TerminalAppearance = { theme: TerminalTheme; fontSize: number };

type ThemeSettings = { terminalTheme?: string | null; terminalFontSize?: number | null } | null | undefined;

export function terminalAppearance(
  connection: { terminalTheme?: string | null } | null | undefined,
  settings: ThemeSettings,
): TerminalAppearance {
  return {
    theme: resolveTerminalTheme(connection?.terminalTheme, settings?.terminalTheme),
    fontSize: clampTerminalFontSize(settings?.terminalFontSize ?? DEFAULT_TERMINAL_FONT_SIZE),
  };
}
