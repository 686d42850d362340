import type { ReactNode } from "react";
import { getBackend, isDesktopShell } from "../api/backend";
import { parseNotes, type Inline } from "../core/notes";

// Inside the desktop shell the system browser opens links; the web view itself stays on the app.
function openOutside(e: React.MouseEvent<HTMLAnchorElement>, href: string) {
  if (!isDesktopShell()) return;
  e.preventDefault();
  getBackend()
    .openExternal(href)
    .catch(() => {});
}

function renderInline(parts: Inline[]): ReactNode[] {
  return parts.map((p, i) => {
    switch (p.kind) {
      case "bold":
        return <strong key={i}>{p.text}</strong>;
      case "italic":
        return <em key={i}>{p.text}</em>;
      case "code":
        return <code key={i}>{p.text}</code>;
      case "link":
        return (
          <a key={i} href={p.href} target="_blank" rel="noopener noreferrer" onClick={(e) => openOutside(e, p.href)}>
            {p.text}
          </a>
        );
      default:
        return p.text;
    }
  });
}

/** Markdown subset of the notes; everything is rendered as text nodes, never as HTML. */
export function NotesView({ notes }: { notes: string }) {
  if (notes.trim() === "") return <p className="md-empty">Aucun commentaire.</p>;
  return (
    <div className="md">
      {parseNotes(notes).map((b, i) => {
        switch (b.kind) {
          case "code":
            return (
              <pre key={i}>
                <code>{b.text}</code>
              </pre>
            );
          case "heading": {
            const Tag = `h${b.level}` as "h1" | "h2" | "h3" | "h4";
            return <Tag key={i}>{renderInline(b.content)}</Tag>;
          }
          case "ul":
          case "ol": {
            const Tag = b.kind;
            return (
              <Tag key={i}>
                {b.items.map((item, j) => (
                  <li key={j}>{renderInline(item)}</li>
                ))}
              </Tag>
            );
          }
          default:
            return <p key={i}>{renderInline(b.content)}</p>;
        }
      })}
    </div>
  );
}
