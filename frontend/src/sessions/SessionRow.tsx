// Every open session stays mounted in its own view; only the shown ones are visible.
import type { ReactNode } from "react";
import { useAppStore, type OpenSession } from "../store/appStore";
import { shownSplit } from "./tabDrag";
import { SplitBar } from "./SplitBar";
import { SplitDropZone } from "./SplitDropZone";
import { SshSessionView } from "./SshSessionView";
import { SerialConsolePane } from "./SerialConsolePane";
import "./sessions.css";

export type RenderRdp = (session: OpenSession, shown: boolean) => ReactNode;

type ViewProps = {
  session: OpenSession;
  shown: boolean;
  side: "left" | "right" | null;
  focused: boolean;
  renderRdp?: RenderRdp;
};

function SessionView({ session, shown, side, focused, renderRdp }: ViewProps) {
  const cls =
    "session-view" + (side ? ` split-pane split-${side}` : "") + (side && focused ? " split-focused" : "");
  const takeFocus = !side || focused;
  // The left side comes first whatever the tab order, without moving the views.
  return (
    <div
      className={cls}
      hidden={!shown}
      style={side ? { order: side === "left" ? -2 : -1 } : undefined}
      data-session-id={session.id}
      data-connection-id={session.connectionId}
      onMouseDownCapture={() => {
        if (side && !focused) useAppStore.getState().setActiveSession(session.id);
      }}
    >
      {session.protocol === "rdp" ? (
        renderRdp?.(session, shown) ?? null
      ) : session.protocol === "ssh" ? (
        <SshSessionView session={session} shown={shown} takeFocus={takeFocus} />
      ) : (
        <SerialConsolePane session={session} shown={shown} takeFocus={takeFocus} />
      )}
    </div>
  );
}

export function SessionRow({ renderRdp }: { renderRdp?: RenderRdp }) {
  const sessions = useAppStore((s) => s.sessions);
  const active = useAppStore((s) => s.activeSessionId);
  const split = useAppStore((s) => shownSplit(s.split, s.activeSessionId));
  return (
    <div className="session-row">
      {sessions.map((session) => {
        const side = split ? (session.id === split.left ? "left" : session.id === split.right ? "right" : null) : null;
        const shown = session.id === active || side !== null;
        return (
          <SessionView
            key={session.id}
            session={session}
            shown={shown}
            side={side}
            focused={session.id === active}
            renderRdp={renderRdp}
          />
        );
      })}
      <SplitDropZone />
    </div>
  );
}

/**
 * The session stack of the main layout: split bar, then the session row.
 * Hidden rather than unmounted while the library is shown, so sessions keep running.
 */
export function SessionStack({ renderRdp, hidden = false }: { renderRdp?: RenderRdp; hidden?: boolean }) {
  return (
    <div className="session-stack" hidden={hidden}>
      <SplitBar />
      <SessionRow renderRdp={renderRdp} />
    </div>
  );
}
