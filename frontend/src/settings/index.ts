// The settings dialog, opened from the sidebar's footer.
import type { Feature } from "../app/features";
import { sidebarPanels } from "../library/sidebarPanels";
import { SettingsDialog } from "./SettingsDialog";
import "./settings.css";

export { SettingsDialog } from "./SettingsDialog";

export const settingsFeature: Feature = {
  name: "settings",
  register() {
    sidebarPanels.register("SettingsDialog", SettingsDialog);
  },
};
