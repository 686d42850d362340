// Sections of the settings dialog that other feature folders own. The feature fills its place
// from its register() and the dialog draws it at its fixed position, e.g. in netbox/index.ts:
//   settingsPanels.register("netbox", NetboxPanel);
// An empty place draws no section.
import type { ComponentType } from "react";
import { slotTable } from "../core/slotTable";

export interface SettingsPanels {
  /** Section "NetBox", after "Synchronisation". */
  netbox?: ComponentType;
  /** Section "Halvex Ombix", the last one. */
  ombix?: ComponentType;
}

export const settingsPanels = slotTable<SettingsPanels>();
