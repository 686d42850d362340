// SSH key manager and key deployment: the main layout's "keysManager" and "keyDeploy" dialogs.
import type { Feature } from "../app/features";
import { layoutSlots } from "../app/layoutSlots";
import { KeyDeploySlot, KeysManagerSlot } from "./slots";
import "./keys.css";

export { KeysManager } from "./KeysManager";
export { KeyDeployDialog } from "./KeyDeployDialog";
export { KeyGenerateForm } from "./KeyGenerateForm";
export { KeyImportForm } from "./KeyImportForm";
export { RemoteKeysPanel } from "./RemoteKeysPanel";

export const keysFeature: Feature = {
  name: "keys",
  register() {
    layoutSlots.register("keysManager", KeysManagerSlot);
    layoutSlots.register("keyDeploy", KeyDeploySlot);
  },
};
