// Sections of the settings dialog that live in other feature folders. A feature fills its place from
// its register(), e.g. `settingsSlots.register("netbox", NetboxPanel)`; the dialog draws each filled
// place in its own order, under its own title.
import type { ComponentType } from "react";
import { slotTable } from "../core/slotTable";

export interface SettingsSlots {
  /** The "NetBox" section, between "Synchronisation" and "Halvex Ombix". */
  netbox?: ComponentType;
}

export const settingsSlots = slotTable<SettingsSlots>();
