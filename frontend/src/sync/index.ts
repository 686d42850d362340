// Vault synchronisation settings and status.
import type { Feature } from "../app/features";

export const syncFeature: Feature = {
  name: "sync",
  register() {
    // The sync part of the settings dialog lands here.
  },
};
