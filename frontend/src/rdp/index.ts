// RDP desktops in tabs.
import { createElement } from "react";
import type { Feature } from "../app/features";
import { layoutSlots } from "../app/layoutSlots";
import { RdpPane } from "./RdpPane";

export const rdpFeature: Feature = {
  name: "rdp",
  register() {
    layoutSlots.register("rdpPane", (session, shown) => {
      // The host facts bar comes from its own feature, fed by the agent (no SSH session here).
      const HostBar = layoutSlots.filled.rdpHostBar;
      const hostBar = HostBar ? createElement(HostBar, { connectionId: session.connectionId, visible: shown }) : undefined;
      return createElement(RdpPane, { session, shown, hostBar });
    });
  },
};
