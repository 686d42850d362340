// SSH key manager and key deployment.
import type { Feature } from "../app/features";

export const keysFeature: Feature = {
  name: "keys",
  register() {
    // Fills layoutSlots "keysManager" and "keyDeploy" once the dialogs land here.
  },
};
