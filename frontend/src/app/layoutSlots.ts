// Views that the main layout shows but that live in the feature folders; each feature fills
// its places from its register() (see main.tsx), e.g. `layoutSlots.register("keysManager", KeyManagerDialog)`.
import type { ComponentType } from "react";
import { slotTable } from "../core/slotTable";
import type { RenderRdp } from "../sessions/SessionRow";

export interface LayoutSlots {
  /** Shown while the dialog is "keysManager". */
  keysManager?: ComponentType;
  /** Shown while the dialog is "keyDeploy". */
  keyDeploy?: ComponentType;
  /** Shown while the dialog is "netboxSync". */
  netboxSync?: ComponentType;
  /** Shown while the dialog is "agentDeploy". */
  agentDeploy?: ComponentType;
  /** Shown while the dialog is "agentBulk". */
  agentBulk?: ComponentType;
  /** Draws the view of an RDP session. */
  rdpPane?: RenderRdp;
  /** The host facts bar above an RDP desktop (facts from the agent). */
  rdpHostBar?: ComponentType<{ connectionId: string; visible: boolean }>;
}

export const layoutSlots = slotTable<LayoutSlots>();
