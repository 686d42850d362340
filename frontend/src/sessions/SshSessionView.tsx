// The SSH tab: toolbar, host facts, terminal, command panel and file browser.
import { useRef, useState } from "react";
import { Minus } from "lucide-react";
import { IconHistory, IconInfo, IconKey, IconPlus, IconSearch, IconTerminal } from "../theme/icons";
import { useAppStore, type OpenSession } from "../store/appStore";
import { STORAGE_KEYS, readPref, writePref } from "../prefs/storage";
import { clampTerminalFontSize, MAX_TERMINAL_FONT_SIZE, MIN_TERMINAL_FONT_SIZE } from "../core/terminalThemes";
import { zoomTerminals } from "../terminal/TerminalFrame";
import { modifierLabel } from "../terminal/platform";
import { TerminalPane, type TerminalPaneControls } from "./TerminalPane";
import { sshViewSlots, type CommandPanelTab } from "./sshViewSlots";

const readHostBar = () => readPref(STORAGE_KEYS.hostbar) !== "off";
const writeHostBar = (on: boolean) => writePref(STORAGE_KEYS.hostbar, on ? "on" : "off");

type Props = { session: OpenSession; shown: boolean; takeFocus: boolean };

export function SshSessionView({ session, shown, takeFocus }: Props) {
  const [mode, setMode] = useState<"terminal" | "files">("terminal");
  const [filesMounted, setFilesMounted] = useState(false);
  const [hostBar, setHostBar] = useState(readHostBar);
  const [panel, setPanel] = useState<CommandPanelTab | null>(null);
  const [liveId, setLiveId] = useState<string | null>(null);
  const controls = useRef<TerminalPaneControls | null>(null);
  const size = useAppStore((s) => clampTerminalFontSize(s.vault?.settings?.terminalFontSize ?? 13));
  const mod = modifierLabel();
  const { hostBar: HostBar, commandPanel: CommandPanel, fileBrowser: FileBrowser, editorPane: EditorPane, makeEditor } =
    sshViewSlots.filled;
  // Filled once before the first render, so the hook is called on every render or never.
  const area = sshViewSlots.filled.editorArea?.(session);

  const choose = (m: "terminal" | "files") => {
    setMode(m);
    if (m === "files") setFilesMounted(true);
  };
  const togglePanel = (tab: CommandPanelTab) => setPanel((p) => (p === tab ? null : tab));

  return (
    <div className="ssh-session">
      <div className="session-toolbar">
        <div className="segmented" role="group">
          <button type="button" className={mode === "terminal" ? "active" : ""} aria-pressed={mode === "terminal"} onClick={() => choose("terminal")}>
            Terminal
          </button>
          <button type="button" className={mode === "files" ? "active" : ""} aria-pressed={mode === "files"} onClick={() => choose("files")}>
            Fichiers
          </button>
        </div>
        <button
          type="button"
          className={"toolbar-btn" + (hostBar ? " active" : "")}
          aria-pressed={hostBar}
          title="Afficher / masquer les informations de l’hôte (IP, système, CPU, RAM, disque)"
          onClick={() => {
            writeHostBar(!hostBar);
            setHostBar(!hostBar);
          }}
        >
          <IconInfo size={14} /> Infos
        </button>
        {mode === "terminal" && (
          <>
            <div className="zoom-group" role="group" aria-label="Taille du texte du terminal">
              <button
                type="button"
                className="toolbar-btn"
                title={`Réduire le texte du terminal (${mod}+-)`}
                disabled={size <= MIN_TERMINAL_FONT_SIZE}
                onClick={() => zoomTerminals(-1)}
              >
                <Minus size={14} aria-hidden />
              </button>
              <button
                type="button"
                className="toolbar-btn zoom-size"
                title={`Taille du texte : ${size} px — cliquer pour revenir à 13 px (${mod}+0)`}
                onClick={() => zoomTerminals(0)}
              >
                {size}
              </button>
              <button
                type="button"
                className="toolbar-btn"
                title={`Agrandir le texte du terminal (${mod}++)`}
                disabled={size >= MAX_TERMINAL_FONT_SIZE}
                onClick={() => zoomTerminals(1)}
              >
                <IconPlus size={14} />
              </button>
            </div>
            <button type="button" className="toolbar-btn" title={`Rechercher dans le terminal (${mod}+F)`} aria-label="Rechercher" onClick={() => controls.current?.openSearch()}>
              <IconSearch size={14} />
            </button>
            <button
              type="button"
              className="toolbar-btn"
              title="Déployer une clé SSH sur ce serveur, voir ou retirer ses clés"
              onClick={() => useAppStore.getState().openKeyDeploy([session.connectionId])}
            >
              <IconKey size={14} /> Clés
            </button>
            <button
              type="button"
              className={"toolbar-btn" + (panel === "history" ? " active" : "")}
              aria-pressed={panel === "history"}
              title="Historique des commandes de ce serveur"
              onClick={() => togglePanel("history")}
            >
              <IconHistory size={14} /> Historique
            </button>
            <button
              type="button"
              className={"toolbar-btn" + (panel === "snippets" ? " active" : "")}
              aria-pressed={panel === "snippets"}
              title="Commandes enregistrées"
              onClick={() => togglePanel("snippets")}
            >
              <IconTerminal size={14} /> Commandes
            </button>
          </>
        )}
      </div>
      {hostBar && HostBar && <HostBar session={session} liveSessionId={liveId} shown={shown} />}
      <div className="ssh-body" hidden={mode !== "terminal"}>
        <div className={"ssh-main" + (area?.className ?? "")} style={area?.style}>
          {EditorPane && <EditorPane session={session} showTerminal={() => choose("terminal")} />}
          <TerminalPane
            session={session}
            shown={shown && mode === "terminal"}
            takeFocus={takeFocus}
            onLiveSession={setLiveId}
            controls={controls}
            makeEditor={makeEditor ? (term, send) => makeEditor(session, term, send) : undefined}
          />
        </div>
        {panel && CommandPanel && (
          <CommandPanel session={session} tab={panel} onTab={setPanel} controls={controls} onClose={() => setPanel(null)} />
        )}
      </div>
      {filesMounted && FileBrowser && (
        <div className="ssh-files" hidden={mode !== "files"}>
          <FileBrowser session={session} shown={shown && mode === "files"} />
        </div>
      )}
    </div>
  );
}
