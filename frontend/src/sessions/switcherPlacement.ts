// Where the full-screen session bar docks, and its remembered placement.

export type Edge = "top" | "bottom" | "left" | "right";
export type SwitcherPlacement = { edge: Edge; pos: number };

export const SWITCHER_STORAGE_KEY = "halvex-remote.session-switcher";
export const DEFAULT_PLACEMENT: SwitcherPlacement = { edge: "left", pos: 0.5 };
const EDGES: readonly Edge[] = ["top", "bottom", "left", "right"];
const MARGIN = 8;

export function clampPos(pos: number): number {
  return Math.min(0.95, Math.max(0.05, pos));
}

export function parsePlacement(raw: string | null | undefined): SwitcherPlacement {
  if (!raw) return DEFAULT_PLACEMENT;
  try {
    const v = JSON.parse(raw) as { edge?: unknown; pos?: unknown };
    if (!v || typeof v !== "object") return DEFAULT_PLACEMENT;
    if (!EDGES.includes(v.edge as Edge)) return DEFAULT_PLACEMENT;
    if (typeof v.pos !== "number" || !Number.isFinite(v.pos)) return DEFAULT_PLACEMENT;
    return { edge: v.edge as Edge, pos: clampPos(v.pos) };
  } catch {
    return DEFAULT_PLACEMENT;
  }
}

export function loadPlacement(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): SwitcherPlacement {
  try {
    return parsePlacement(storage?.getItem(SWITCHER_STORAGE_KEY));
  } catch {
    return DEFAULT_PLACEMENT;
  }
}

export function savePlacement(
  p: SwitcherPlacement,
  storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage,
): void {
  try {
    storage?.setItem(SWITCHER_STORAGE_KEY, JSON.stringify(p));
  } catch {
    // Private mode or quota: keep the placement for this run only.
  }
}

/** Nearest window edge; ties go to top, bottom, left, right in that order. */
export function nearestEdge(x: number, y: number, width: number, height: number): Edge {
  const d: Array<[Edge, number]> = [
    ["top", y],
    ["bottom", height - y],
    ["left", x],
    ["right", width - x],
  ];
  let best = d[0];
  for (const c of d) if (c[1] < best[1]) best = c;
  return best[0];
}

export function placementForDrop(x: number, y: number, width: number, height: number): SwitcherPlacement {
  const edge = nearestEdge(x, y, width, height);
  const pos = edge === "left" || edge === "right" ? y / height : x / width;
  return { edge, pos: clampPos(pos) };
}

export function edgeInset(edge: Edge, mac: boolean): number {
  return edge === "top" && mac ? 70 : MARGIN;
}

/** Top-left corner of the docked bar. */
export function dockedPosition(
  p: SwitcherPlacement,
  bar: { width: number; height: number },
  win: { width: number; height: number },
  mac: boolean,
): { left: number; top: number } {
  const inset = edgeInset(p.edge, mac);
  if (p.edge === "left" || p.edge === "right") {
    const top = clamp(p.pos * win.height - bar.height / 2, MARGIN, Math.max(MARGIN, win.height - bar.height - MARGIN));
    const left = p.edge === "left" ? inset : win.width - bar.width - inset;
    return { left, top };
  }
  const left = clamp(p.pos * win.width - bar.width / 2, MARGIN, Math.max(MARGIN, win.width - bar.width - MARGIN));
  const top = p.edge === "top" ? inset : win.height - bar.height - inset;
  return { left, top };
}

/** Offset that moves the hidden bar beyond its edge. */
export function hiddenTransform(p: SwitcherPlacement, bar: { width: number; height: number }, mac: boolean): string {
  const inset = edgeInset(p.edge, mac);
  switch (p.edge) {
    case "left":
      return `translateX(-${bar.width + inset + MARGIN}px)`;
    case "right":
      return `translateX(${bar.width + inset + MARGIN}px)`;
    case "top":
      return `translateY(-${bar.height + inset + MARGIN}px)`;
    case "bottom":
      return `translateY(${bar.height + inset + MARGIN}px)`;
  }
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}
