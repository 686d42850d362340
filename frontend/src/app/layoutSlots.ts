// Views that the main layout shows but that live elsewhere; their owners register them
// once at start (before the first render), e.g. `registerLayoutSlot("keysManager", KeyManagerDialog)`.
import type { ComponentType } from "react";
import type { RenderRdp } from "../sessions/SessionRow";

export interface LayoutSlots {
  /** Shown while `keysManagerOpen`. */
  keysManager?: ComponentType;
  /** Shown while `deployTargets` is set. */
  keyDeploy?: ComponentType;
  /** Shown while `netboxTarget` is set. */
  netboxSync?: ComponentType;
  /** Shown while `agentDeployTarget` is set. */
  agentDeploy?: ComponentType;
  /** Shown while `agentBulk` is set. */
  agentBulk?: ComponentType;
  /** Draws the view of an RDP session. */
  rdpPane?: RenderRdp;
}

export const layoutSlots: LayoutSlots = {};

export function registerLayoutSlot<K extends keyof LayoutSlots>(name: K, value: LayoutSlots[K]): void {
  layoutSlots[name] = value;
}
