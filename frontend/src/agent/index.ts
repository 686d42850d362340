// Ombix agent dialogs and the assistant chat.
import type { Feature } from "../app/features";

export const agentFeature: Feature = {
  name: "agent",
  register() {
    // Fills layoutSlots "agentDeploy" and "agentBulk", sidebarPanels "AssistantChat", once they land here.
  },
};
