// SFTP file browser of an SSH tab.
import type { ComponentProps } from "react";
import type { Feature } from "../app/features";
import { sshViewSlots, type SshViewSlots } from "../sessions/sshViewSlots";
import { SftpBrowser } from "./SftpBrowser";
import { createElement } from "react";
import "./sftp.css";

export { SftpBrowser };

type SlotProps = ComponentProps<NonNullable<SshViewSlots["fileBrowser"]>>;

function SshFileBrowser({ session, shown }: SlotProps) {
  return createElement(SftpBrowser, { connectionId: session.connectionId, shown });
}

export const sftpFeature: Feature = {
  name: "sftp",
  register() {
    sshViewSlots.register("fileBrowser", SshFileBrowser);
  },
};
