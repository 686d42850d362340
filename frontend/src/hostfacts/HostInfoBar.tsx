// Live facts about the remote host above a session: polled at once and every 10 s while shown.
import { useEffect, useRef, useState } from "react";
import { getBackend } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { applyAgentAnswer, applyHostFacts, emptyHostBar, hostBarItems, type HostBarState } from "../core/hostFacts";

export const HOST_POLL_MS = 10_000;

type Props = {
  /** The core's SSH session id (SSH source); none while the terminal is not connected. */
  sessionId: string | null;
  connectionId: string;
  visible: boolean;
  source?: "ssh" | "ombix";
};

export function HostInfoBar({ sessionId, connectionId, visible, source = "ssh" }: Props) {
  const [state, setState] = useState<HostBarState>(emptyHostBar);
  // The sample before the one being fetched, whatever React has drawn meanwhile.
  const latest = useRef(state);

  useEffect(() => {
    if (!visible || (source === "ssh" && !sessionId)) return;
    let stopped = false;
    const api = getBackend();
    const take = (next: HostBarState) => {
      if (stopped) return;
      latest.current = next;
      setState(next);
      const os = next.info?.osId;
      if (os) useAppStore.getState().setDetectedOs(connectionId, os);
    };
    const poll = async () => {
      try {
        if (source === "ssh") {
          const info = await api.sshHostInfo(sessionId!);
          take(applyHostFacts(latest.current, info));
        } else {
          const answer = await api.ombixHostInfo(connectionId);
          if (answer) take(applyAgentAnswer(latest.current, answer));
        }
      } catch {
        // A failed poll keeps the last figures; the next one tries again.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), HOST_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [sessionId, connectionId, visible, source]);

  const items = hostBarItems(state);
  if (items.length === 0) return null;
  return (
    <div className="hostbar" role="status" aria-label="Informations de l’hôte">
      {items.map((item) => {
        if (item.kind === "gauge") {
          const fill = Math.min(100, Math.max(0, item.percent));
          return (
            <div key={item.key} className="hostbar-item hostbar-gauge" data-item={item.key} title={item.title}>
              <span className="hostbar-label">{item.label}</span>
              <span className="hostbar-meter" aria-hidden>
                <span className={`hostbar-meter-fill ${item.tone}`} style={{ width: `${fill}%` }} />
              </span>
              <span className="hostbar-value">{item.percent} %</span>
            </div>
          );
        }
        if (item.kind === "offline") {
          return (
            <div key={item.key} className="hostbar-item hostbar-offline" data-item={item.key} title={item.title}>
              {item.value}
            </div>
          );
        }
        return (
          <div key={item.key} className="hostbar-item" data-item={item.key} title={item.title}>
            <span className="hostbar-label">{item.label}</span>
            <span className="hostbar-value">{item.value}</span>
          </div>
        );
      })}
    </div>
  );
}
