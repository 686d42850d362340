// The settings dialog.
import type { Feature } from "../app/features";

export const settingsFeature: Feature = {
  name: "settings",
  register() {
    // Fills sidebarPanels "SettingsDialog" once the dialog lands here.
  },
};
