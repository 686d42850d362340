// The bar and the panel as the SSH tab places them.
import type { ComponentProps } from "react";
import type { SshViewSlots } from "../sessions/sshViewSlots";
import { HostInfoBar } from "./HostInfoBar";
import { CommandPanel } from "./CommandPanel";

type SlotProps<K extends "hostBar" | "commandPanel"> = ComponentProps<NonNullable<SshViewSlots[K]>>;

export function SshHostBar({ session, liveSessionId, shown }: SlotProps<"hostBar">) {
  return <HostInfoBar sessionId={liveSessionId} connectionId={session.connectionId} visible={shown} />;
}

export function RdpHostBar({ connectionId, visible }: { connectionId: string; visible: boolean }) {
  return <HostInfoBar sessionId={null} connectionId={connectionId} visible={visible} source="ombix" />;
}

export function SshCommandPanel({ session, tab, onTab, controls, onClose }: SlotProps<"commandPanel">) {
  return (
    <CommandPanel
      connectionId={session.connectionId}
      tab={tab}
      onTab={onTab}
      send={(text, run) => controls.current?.send(text, run)}
      onClose={onClose}
    />
  );
}
