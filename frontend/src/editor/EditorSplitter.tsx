// The bar between editor and terminal in the side layout; drag to share the width.
import { useRef, type PointerEvent } from "react";
import { ratioAt } from "../core/editorLayout";

type Props = { onRatio(ratio: number): void; onDone(): void };

export function EditorSplitter({ onRatio, onDone }: Props) {
  const dragging = useRef(false);
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    const area = e.currentTarget.parentElement?.getBoundingClientRect();
    const r = area ? ratioAt(e.clientX, area.left, area.width) : null;
    if (r !== null) onRatio(r);
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    document.body.classList.remove("resizing-col");
    onDone();
  };
  return (
    <div
      className="editor-splitter"
      role="separator"
      aria-orientation="vertical"
      title="Glisser pour partager la largeur"
      onPointerDown={(e) => {
        const area = e.currentTarget.parentElement?.getBoundingClientRect();
        if (!area || area.width <= 0) return;
        e.preventDefault();
        dragging.current = true;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // a pointer the browser does not know (synthetic): the drag still follows the bar
        }
        document.body.classList.add("resizing-col");
      }}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}
