// Places in the SSH tab filled by the host facts bar, command panel, file browser and editor.
import type { ComponentType, RefObject } from "react";
import type { Terminal } from "@xterm/xterm";
import type { OpenSession } from "../store/appStore";
import type { TerminalPaneControls } from "./TerminalPane";
import type { RemoteEditHooks } from "./sshPaneController";

export type CommandPanelTab = "history" | "snippets";

export type SshViewSlots = {
  hostBar?: ComponentType<{ session: OpenSession; liveSessionId: string | null }>;
  commandPanel?: ComponentType<{
    session: OpenSession;
    tab: CommandPanelTab;
    controls: RefObject<TerminalPaneControls | null>;
    onClose(): void;
  }>;
  fileBrowser?: ComponentType<{ session: OpenSession; shown: boolean }>;
  /** Editor pane shown in the terminal area while a file is open. */
  editorPane?: ComponentType<{ session: OpenSession }>;
  makeEditor?: (session: OpenSession, term: Terminal, send: (data: string) => void) => RemoteEditHooks;
};

export const sshViewSlots: SshViewSlots = {};
