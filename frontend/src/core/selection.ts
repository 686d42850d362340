export interface SelectionState {
  selected: ReadonlySet<string>;
  anchor: string | null;
}

export interface ClickModifiers {
  shift: boolean;
  ctrl: boolean;
}

export interface ClickResult {
  state: SelectionState;
  /** Connection to show in the editor, or null to leave it as it is. */
  show: string | null;
}

export const emptySelection: SelectionState = { selected: new Set(), anchor: null };

/** Selection after a click on a row; `listed` is the rows in listed order. */
export function clickRow(state: SelectionState, id: string, mods: ClickModifiers, listed: readonly string[]): ClickResult {
  if (mods.shift && state.anchor !== null) {
    const from = listed.indexOf(state.anchor);
    const to = listed.indexOf(id);
    if (from < 0 || to < 0) return { state: { selected: new Set([id]), anchor: id }, show: null };
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    return { state: { selected: new Set(listed.slice(lo, hi + 1)), anchor: state.anchor }, show: null };
  }
  if (mods.ctrl) {
    const next = new Set(state.selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { state: { selected: next, anchor: id }, show: null };
  }
  return { state: { selected: new Set([id]), anchor: id }, show: id };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function boxesOverlap(a: Box, b: Box): boolean {
  return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

export function rectFromPoints(x1: number, y1: number, x2: number, y2: number): Box {
  return { left: Math.min(x1, x2), top: Math.min(y1, y2), right: Math.max(x1, x2), bottom: Math.max(y1, y2) };
}

/** Base selection plus every row whose box overlaps the lasso. */
export function lassoSelection(base: ReadonlySet<string>, rows: Iterable<[string, Box]>, lasso: Box): Set<string> {
  const next = new Set(base);
  for (const [id, box] of rows) if (boxesOverlap(box, lasso)) next.add(id);
  return next;
}

/** Ids a row action applies to: the multi-selection when the row is part of one, else the row. */
export function targetIds(selected: ReadonlySet<string>, id: string): string[] {
  return selected.size > 1 && selected.has(id) ? [...selected] : [id];
}

export const DRAG_THRESHOLD = 5;

export function beyondThreshold(x0: number, y0: number, x: number, y: number): boolean {
  return Math.hypot(x - x0, y - y0) >= DRAG_THRESHOLD;
}
