import type { OsGlyph, OsIconEntry } from "./osIcons";
import "./os.css";

const glyphStroke: Record<OsGlyph, number> = { network: 1.8, server: 1.8, serial: 1.7 };

function Glyph({ glyph, size }: { glyph: OsGlyph; size: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="#fff"
      strokeWidth={glyphStroke[glyph]}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {glyph === "network" && (
        <>
          <rect x="3" y="8" width="18" height="8" rx="2" />
          <path d="M7 12h.01M10.5 12h.01M14 12h.01M17.5 12h.01" />
        </>
      )}
      {glyph === "server" && (
        <>
          <rect x="4.5" y="4.5" width="15" height="6.5" rx="1.8" />
          <rect x="4.5" y="13" width="15" height="6.5" rx="1.8" />
          <path d="M7.5 7.75h.01M10.5 7.75h5M7.5 16.25h.01M10.5 16.25h5" />
        </>
      )}
      {glyph === "serial" && (
        <>
          <rect x="6.5" y="6.5" width="11" height="11" rx="2" />
          <rect x="10" y="10" width="4" height="4" fill="#fff" stroke="none" />
          <path d="M3.5 10h3M3.5 14h3M17.5 10h3M17.5 14h3" />
        </>
      )}
    </svg>
  );
}

export interface OsTileProps {
  icon: OsIconEntry;
  size?: number;
  title?: string;
}

export function OsTile({ icon, size = 30, title }: OsTileProps) {
  const tip = title ?? icon.label;
  const box = { width: size, height: size };
  if (icon.logo) {
    const img = Math.round(size * 0.74);
    return (
      <span className="os-tile os-tile-logo" style={box} title={tip} data-os={icon.id}>
        {icon.logoDark ? (
          <>
            <img className="os-logo-light" src={icon.logo} width={img} height={img} alt="" draggable={false} />
            <img className="os-logo-dark" src={icon.logoDark} width={img} height={img} alt="" draggable={false} />
          </>
        ) : (
          <img src={icon.logo} width={img} height={img} alt="" draggable={false} />
        )}
      </span>
    );
  }
  return (
    <span className="os-tile" style={{ ...box, background: icon.color }} title={tip} data-os={icon.id}>
      <Glyph glyph={icon.glyph ?? "server"} size={Math.round(size * 0.66)} />
    </span>
  );
}
