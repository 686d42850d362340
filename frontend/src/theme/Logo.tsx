import type { CSSProperties } from "react";

export type LogoSize = "sm" | "md" | "lg";
export type AppName = "remote";

const PRODUCT_WORD = "halvex";

const SIZES: Record<LogoSize, { mark: number; letter: number; word: number; border: number; shadow: number; radius: number; gap: number }> = {
  sm: { mark: 30, letter: 18, word: 19, border: 2, shadow: 2.5, radius: 9, gap: 10 },
  md: { mark: 54, letter: 34, word: 44, border: 3, shadow: 4, radius: 15, gap: 14 },
  lg: { mark: 76, letter: 46, word: 62, border: 3.5, shadow: 5, radius: 20, gap: 18 },
};

const APP_COLOR: Record<AppName, string> = { remote: "var(--app-remote)" };

const logoFont: CSSProperties = {
  fontFamily: "var(--font-logo)",
  fontStretch: "var(--logo-stretch)" as CSSProperties["fontStretch"],
  fontWeight: 900,
  letterSpacing: "var(--logo-tracking)",
  lineHeight: 1,
};

function markStyle(side: number, radius: number, border: number, shadow: number): CSSProperties {
  return {
    width: side,
    height: side,
    boxSizing: "border-box",
    borderRadius: radius,
    border: `${border}px solid var(--text)`,
    background: "var(--bg)",
    boxShadow: `${shadow}px ${shadow}px 0 0 var(--text)`,
    display: "inline-flex",
    alignItems: "center",
    justifyContent: "center",
    flex: "none",
    color: "var(--text)",
    position: "relative",
  };
}

export function LogoMark({ size = "md" }: { size?: LogoSize }) {
  const s = SIZES[size];
  return (
    <span style={markStyle(s.mark, s.radius, s.border, s.shadow)} aria-hidden="true">
      <span style={{ ...logoFont, fontSize: s.letter, paddingBottom: s.letter * 0.12 }}>{PRODUCT_WORD[0]}</span>
    </span>
  );
}

interface LogoProps {
  variant?: "lockup" | "mark" | "wordmark";
  size?: LogoSize;
  app?: AppName;
  stacked?: boolean;
}

function Wordmark({ size, app, stacked }: { size: LogoSize; app?: AppName; stacked?: boolean }) {
  const w = SIZES[size].word;
  const word: CSSProperties = { ...logoFont, fontSize: w, color: "var(--text)", paddingBottom: w * 0.1 };
  if (stacked && app) {
    return (
      <span style={{ display: "inline-flex", flexDirection: "column", gap: w * 0.12, alignItems: "flex-start" }}>
        <span style={word}>{PRODUCT_WORD}</span>
        <span style={{ ...logoFont, fontSize: w * 0.78, color: APP_COLOR[app] }}>{app}</span>
      </span>
    );
  }
  return (
    <span style={{ ...word, whiteSpace: "nowrap" }}>
      {PRODUCT_WORD}
      {app ? (
        <>
          {" "}
          <span style={{ color: APP_COLOR[app] }}>{app}</span>
        </>
      ) : null}
    </span>
  );
}

export function Logo({ variant = "lockup", size = "md", app, stacked }: LogoProps) {
  const label = app ? `${PRODUCT_WORD} ${app}` : PRODUCT_WORD;
  if (variant === "mark") return <LogoMark size={size} />;
  if (variant === "wordmark") {
    return (
      <span role="img" aria-label={label} style={{ display: "inline-flex" }}>
        <Wordmark size={size} app={app} />
      </span>
    );
  }
  return (
    <span role="img" aria-label={label} style={{ display: "inline-flex", alignItems: "center", gap: SIZES[size].gap }}>
      <LogoMark size={size} />
      <Wordmark size={size} app={app} stacked={stacked} />
    </span>
  );
}

/** The application icon: the mark with the app's round badge at the bottom right. */
export function AppIcon({ app, size = 76 }: { app?: AppName | "halvex"; size?: number }) {
  const k = size / 76;
  const badge = 32 * k;
  return (
    <span style={markStyle(size, 20 * k, 3.5 * k, 5 * k)} aria-hidden="true">
      <span style={{ ...logoFont, fontSize: 44 * k, paddingBottom: 6 * k }}>{PRODUCT_WORD[0]}</span>
      {app && app !== "halvex" ? (
        <span
          style={{
            position: "absolute",
            right: -10 * k,
            bottom: -10 * k,
            width: badge,
            height: badge,
            boxSizing: "border-box",
            borderRadius: "50%",
            background: APP_COLOR[app],
            border: `${2.5 * k}px solid var(--text)`,
            boxShadow: `0 0 0 ${3 * k}px var(--bg)`,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
          }}
        >
          <svg width={badge * 0.56} height={badge * 0.56} viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false">
            <path d="m9 6 6 6-6 6" stroke="#ffffff" strokeWidth={3.2} strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        </span>
      ) : null}
    </span>
  );
}
