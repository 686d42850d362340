import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme/fonts.css";
import "./theme/theme.css";
import { registerFeatures } from "./app/features";
import { RootView } from "./app/RootView";
import { subscribeStoreToSync } from "./store/appStore";
import { agentFeature } from "./agent";
import { editorFeature } from "./editor";
import { hostFactsFeature } from "./hostfacts";
import { keysFeature } from "./keys";
import { netboxFeature } from "./netbox";
import { rdpFeature } from "./rdp";
import { settingsFeature } from "./settings";
import { sftpFeature } from "./sftp";
import { syncFeature } from "./sync";

// Every feature of the program, registered once before the first render (see app/features.ts).
registerFeatures([sftpFeature, rdpFeature, keysFeature, agentFeature, netboxFeature, syncFeature, settingsFeature, hostFactsFeature, editorFeature]);

subscribeStoreToSync();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RootView />
  </StrictMode>,
);
