import type { TerminalTheme } from "../core/terminalThemes";

export function TerminalPreview({ theme, fontSize }: { theme: TerminalTheme; fontSize?: number }) {
  const c = theme.colors;
  return (
    <div
      className="terminal-preview"
      style={{
        background: theme.panel,
        color: c.foreground,
        fontFamily: "var(--font-mono, monospace)",
        fontSize: fontSize ? Math.min(fontSize, 14) : undefined,
      }}
    >
      <div>
        <span style={{ color: c.green }}>admin@srv-web</span>:<span style={{ color: c.blue }}>~/app</span>$ ls
      </div>
      <div>
        <span style={{ color: c.blue }}>config</span> <span style={{ color: c.green }}>deploy.sh</span>{" "}
        <span style={{ color: c.magenta }}>logo.png</span> <span style={{ color: c.cyan }}>current</span>{" "}
        <span>notes.md</span>
      </div>
      <div>
        <span style={{ color: c.red }}>error</span> <span style={{ color: c.yellow }}>warning</span>{" "}
        <span style={{ color: c.brightBlack }}># commentaire</span>{" "}
        <span className="terminal-preview-cursor" style={{ background: c.cursor }} />
      </div>
    </div>
  );
}
