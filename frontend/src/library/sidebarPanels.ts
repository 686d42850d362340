import type { ComponentType } from "react";

// The settings dialog and the assistant chat live in their own modules; they register
// here so that the sidebar can open them without depending on them.
export type SidebarPanel = ComponentType<{ onClose: () => void }>;

interface Panels {
  SettingsDialog?: SidebarPanel;
  AssistantChat?: SidebarPanel;
}

let panels: Panels = {};

export function registerSidebarPanels(next: Panels): void {
  panels = { ...panels, ...next };
}

export function sidebarPanels(): Panels {
  return panels;
}
