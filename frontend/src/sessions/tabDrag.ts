// Drag a tab onto the right half to show it beside the active one.
import { isTerminalProtocol } from "../core/vaultDoc";

export const TAB_DRAG_THRESHOLD_PX = 8;

export function dragStarted(start: { x: number; y: number }, now: { x: number; y: number }): boolean {
  return Math.hypot(now.x - start.x, now.y - start.y) >= TAB_DRAG_THRESHOLD_PX;
}

type SessionLike = { id: string; protocol: string };

/** The drop zone shows only for two different terminal sessions. */
export function showDropZone(
  sessions: readonly SessionLike[],
  dragged: string | null,
  active: string | null,
): boolean {
  if (!dragged || !active || dragged === active) return false;
  const d = sessions.find((s) => s.id === dragged);
  const a = sessions.find((s) => s.id === active);
  return !!d && !!a && isTerminalProtocol(d.protocol) && isTerminalProtocol(a.protocol);
}

export type SplitLayout = { left: string; right: string } | null;

/** The split is shown only while the active session is one of its sides. */
export function shownSplit(split: SplitLayout, active: string | null): SplitLayout {
  if (!split || !active) return null;
  return active === split.left || active === split.right ? split : null;
}

export function isSessionShown(id: string, split: SplitLayout, active: string | null): boolean {
  if (id === active) return true;
  const s = shownSplit(split, active);
  return !!s && (s.left === id || s.right === id);
}
