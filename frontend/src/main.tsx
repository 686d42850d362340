import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme/fonts.css";
import "./theme/theme.css";
import { RootView } from "./app/RootView";
import { subscribeStoreToSync } from "./store/appStore";

subscribeStoreToSync();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RootView />
  </StrictMode>,
);
