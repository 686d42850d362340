// Places in the SSH tab filled by the host facts bar, command panel, file browser and editor.
import type { ComponentType, CSSProperties, RefObject } from "react";
import type { Terminal } from "@xterm/xterm";
import type { OpenSession } from "../store/appStore";
import type { TerminalPaneControls } from "./TerminalPane";
import type { RemoteEditHooks } from "./sshPaneController";
import { slotTable } from "../core/slotTable";

export type CommandPanelTab = "history" | "snippets";

export type SshViewSlots = {
  hostBar?: ComponentType<{ session: OpenSession; liveSessionId: string | null; shown: boolean }>;
  commandPanel?: ComponentType<{
    session: OpenSession;
    tab: CommandPanelTab;
    onTab(tab: CommandPanelTab): void;
    controls: RefObject<TerminalPaneControls | null>;
    onClose(): void;
  }>;
  fileBrowser?: ComponentType<{ session: OpenSession; shown: boolean }>;
  /** Editor pane shown in the terminal area while a file is open; showTerminal brings the tab back to it. */
  editorPane?: ComponentType<{ session: OpenSession; showTerminal(): void }>;
  /** A hook: extra classes (each after a space) and style of the terminal area while a file is open. */
  editorArea?: (session: OpenSession) => { className: string; style?: CSSProperties };
  makeEditor?: (session: OpenSession, term: Terminal, send: (data: string) => void) => RemoteEditHooks;
};

/** Filled once at start by the owner of each place, before the first SSH tab opens. */
export const sshViewSlots = slotTable<SshViewSlots>();
