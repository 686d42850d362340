// The settings dialog and the assistant chat live in their own feature folders; they fill
// these places so that the sidebar can open them without depending on them.
import type { ComponentType } from "react";
import { slotTable } from "../core/slotTable";

export type SidebarPanel = ComponentType<{ onClose: () => void }>;

export interface SidebarPanels {
  SettingsDialog?: SidebarPanel;
  AssistantChat?: SidebarPanel;
}

export const sidebarPanels = slotTable<SidebarPanels>();
