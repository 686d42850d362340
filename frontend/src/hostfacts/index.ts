// Host facts bar and command panel of the SSH tab.
import type { Feature } from "../app/features";
import { layoutSlots } from "../app/layoutSlots";
import { sshViewSlots } from "../sessions/sshViewSlots";
import { RdpHostBar, SshHostBar, SshCommandPanel } from "./sshSlots";
import "./hostfacts.css";

export { HostInfoBar } from "./HostInfoBar";
export { CommandPanel } from "./CommandPanel";

export const hostFactsFeature: Feature = {
  name: "hostfacts",
  register() {
    sshViewSlots.register("hostBar", SshHostBar);
    sshViewSlots.register("commandPanel", SshCommandPanel);
    layoutSlots.register("rdpHostBar", RdpHostBar);
  },
};
