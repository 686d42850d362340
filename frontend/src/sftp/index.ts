// SFTP file browser of an SSH tab.
import type { Feature } from "../app/features";

export const sftpFeature: Feature = {
  name: "sftp",
  register() {
    // Fills sshViewSlots "fileBrowser" once the browser lands here.
  },
};
