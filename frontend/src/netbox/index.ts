// NetBox export: the export dialog of the main layout and the NetBox section of the settings.
import type { Feature } from "../app/features";
import { layoutSlots } from "../app/layoutSlots";
import { settingsPanels } from "../app/settingsPanels";
import { NetboxPanel } from "./NetboxPanel";
import { NetboxSyncDialog } from "./NetboxSyncDialog";

export { NetboxPanel } from "./NetboxPanel";
export { NetboxSyncDialog } from "./NetboxSyncDialog";

export const netboxFeature: Feature = {
  name: "netbox",
  register() {
    layoutSlots.register("netboxSync", NetboxSyncDialog);
    settingsPanels.register("netbox", NetboxPanel);
  },
};
