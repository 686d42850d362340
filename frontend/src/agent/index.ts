// Ombix agent dialogs and the assistant chat.
import type { Feature } from "../app/features";
import { layoutSlots } from "../app/layoutSlots";
import { AgentBulkDialog } from "./AgentBulkDialog";
import { AgentDeployDialog } from "./AgentDeployDialog";
import { OmbixChat } from "./OmbixChat";
import { sidebarPanels } from "../library/sidebarPanels";

export const agentFeature: Feature = {
  name: "agent",
  register() {
    layoutSlots.register("agentDeploy", AgentDeployDialog);
    layoutSlots.register("agentBulk", AgentBulkDialog);
    sidebarPanels.register("AssistantChat", OmbixChat);
  },
};
