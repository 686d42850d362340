// RDP desktops in tabs.
import type { Feature } from "../app/features";

export const rdpFeature: Feature = {
  name: "rdp",
  register() {
    // Fills layoutSlots "rdpPane" once the pane lands here.
  },
};
