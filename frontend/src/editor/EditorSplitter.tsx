// The bar between editor and terminal in the side layout; drag to share the width.
import type { PointerEvent } from "react";
import { ratioAt } from "../core/editorLayout";

type Props = { onRatio(ratio: number): void; onDone(): void };

export function EditorSplitter({ onRatio, onDone }: Props) {
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!e.currentTarget.hasPointerCapture(e.pointerId)) return;
    const area = e.currentTarget.parentElement?.getBoundingClientRect();
    const r = area ? ratioAt(e.clientX, area.left, area.width) : null;
    if (r !== null) onRatio(r);
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!e.currentTarget.hasPointerCapture(e.pointerId)) return;
    e.currentTarget.releasePointerCapture(e.pointerId);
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
        e.currentTarget.setPointerCapture(e.pointerId);
        document.body.classList.add("resizing-col");
      }}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}
