// NetBox export dialog.
import type { Feature } from "../app/features";

export const netboxFeature: Feature = {
  name: "netbox",
  register() {
    // Fills layoutSlots "netboxSync" once the dialog lands here.
  },
};
