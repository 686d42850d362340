// The remote desktop's size from the connection's display setting and the pane's stage, and
// when a change of the stage is worth a resize of the remote desktop.

export interface RdpDisplaySetting {
  resolution?: string;
  customWidth?: number;
  customHeight?: number;
}

export interface RdpDesktopSize {
  width: number;
  height: number;
  /** Percentage, only from a device pixel ratio of 1.25 up. */
  scale?: number;
}

export interface StageSize {
  clientWidth: number;
  clientHeight: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Whether the desktop follows the pane ("fullscreen", the default) rather than a fixed size. */
export function followsStage(display: RdpDisplaySetting | undefined): boolean {
  const r = display?.resolution;
  return r === undefined || r === "fullscreen";
}

export function rdpDesktopSize(display: RdpDisplaySetting | undefined, stage: StageSize, devicePixelRatio?: number): RdpDesktopSize {
  const resolution = display?.resolution ?? "fullscreen";
  let width = 0;
  let height = 0;
  let scale: number | undefined;
  if (resolution === "custom") {
    width = display?.customWidth ?? 1600;
    height = display?.customHeight ?? 900;
  } else if (resolution !== "fullscreen") {
    const m = /^(\d+)x(\d+)$/.exec(resolution);
    if (m) {
      width = Number(m[1]);
      height = Number(m[2]);
    }
  }
  if (width === 0 || height === 0) {
    const r = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
    width = Math.round(stage.clientWidth * r) || 1280;
    height = Math.round(stage.clientHeight * r) || 800;
    if (r >= 1.25) scale = Math.min(300, Math.round(r * 4) * 25);
  }
  width = clamp(width, 200, 4096) & ~1;
  height = clamp(height, 200, 4096);
  return scale === undefined ? { width, height } : { width, height, scale };
}

/** A change below 8 px in both directions leaves the remote desktop alone. */
export function resizeWorthSending(current: { width: number; height: number }, next: { width: number; height: number }): boolean {
  return Math.abs(next.width - current.width) >= 8 || Math.abs(next.height - current.height) >= 8;
}
