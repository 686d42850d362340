// The SSH terminal of one tab: frame plus the session's controller.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { Terminal } from "@xterm/xterm";
import { useAppStore, type OpenSession } from "../store/appStore";
import { getBackend } from "../api/backend";
import { TerminalFrame, type TerminalFrameHandle } from "../terminal/TerminalFrame";
import type { TerminalKit } from "../terminal/terminalKit";
import { linkedInputRouter } from "./linkedInputRouter";
import { SshPaneController, type ReconnectBanner, type RemoteEditHooks } from "./sshPaneController";

/** What the SSH tab may ask of its terminal (command panel, toolbar). */
export type TerminalPaneControls = {
  send(text: string, run: boolean): void;
  openSearch(): void;
  focus(): void;
};

type Props = {
  session: OpenSession;
  shown: boolean;
  takeFocus: boolean;
  onLiveSession?: (sessionId: string | null) => void;
  controls?: RefObject<TerminalPaneControls | null>;
  /** The integrated editor's hooks, made per terminal. */
  makeEditor?: (term: Terminal, send: (data: string) => void) => RemoteEditHooks;
};

export function TerminalPane({ session, shown, takeFocus, onLiveSession, controls, makeEditor }: Props) {
  const [kit, setKit] = useState<TerminalKit | null>(null);
  const [banner, setBanner] = useState<ReconnectBanner>(null);
  const controller = useRef<SshPaneController | null>(null);
  const frame = useRef<TerminalFrameHandle | null>(null);
  const live = useRef(onLiveSession);
  live.current = onLiveSession;
  const focusable = useRef(shown && takeFocus);
  focusable.current = shown && takeFocus;

  useEffect(() => {
    if (!kit) return;
    const api = getBackend();
    const store = useAppStore.getState;
    let ctl: SshPaneController | null = null;
    const send = (data: string) => {
      const id = ctl?.sessionId;
      if (id) api.writeSsh(id, data).catch(() => undefined);
    };
    ctl = new SshPaneController(kit.term, {
      api,
      connectionId: session.connectionId,
      setStatus: (status) => store().setSessionStatus(session.id, status),
      pushToast: (m) => void store().pushToast(m),
      recordCommand: (c) => store().recordCommand(session.connectionId, c),
      autoReconnect: () => store().vault?.settings?.autoReconnect !== false,
      onBanner: setBanner,
      onLiveSession: (id) => live.current?.(id),
      forward: (data) => linkedInputRouter.forward(session.id, data),
      editor: makeEditor?.(kit.term, send),
      canFocus: () => focusable.current,
    });
    controller.current = ctl;
    const unregister = linkedInputRouter.register(session.id, (data) => ctl?.deliver(data));
    ctl.start();
    return () => {
      unregister();
      ctl?.dispose();
      controller.current = null;
      live.current?.(null);
    };
    // One controller per emulator: the tab's connection never changes.
  }, [kit]);

  useEffect(() => {
    if (!controls) return;
    controls.current = {
      send: (text, run) => {
        if (!kit) return;
        kit.term.paste(text);
        if (run) kit.term.input("\r", true);
        kit.term.focus();
      },
      openSearch: () => frame.current?.openSearch(),
      focus: () => kit?.term.focus(),
    };
    return () => {
      controls.current = null;
    };
  }, [controls, kit]);

  return (
    <TerminalFrame
      sessionId={session.id}
      connectionId={session.connectionId}
      shown={shown}
      takeFocus={takeFocus}
      handle={frame}
      onKit={setKit}
      onResize={(term) => controller.current?.resize(term.cols, term.rows)}
    >
      {banner && (
        <div className="session-reconnect" role="status">
          <span className={"session-reconnect-dot" + (banner.waiting ? " waiting" : "")} />
          <span className="session-reconnect-text">
            {banner.waiting ? "Reconnexion en cours…" : `Session interrompue — ${banner.reason}`}
          </span>
          <button type="button" className="btn btn-xs btn-ghost" onClick={() => controller.current?.reconnectNow(banner.reason)}>
            Reconnecter
          </button>
        </div>
      )}
    </TerminalFrame>
  );
}
