// A serial connection opens a console that only simulates one: typing is echoed locally.
import { useEffect, useState } from "react";
import type { OpenSession } from "../store/appStore";
import { TerminalFrame } from "../terminal/TerminalFrame";
import type { TerminalKit } from "../terminal/terminalKit";
import { linkedInputRouter } from "./linkedInputRouter";
import { SimulatedLineDiscipline, serialBanner } from "../core/serialLineDiscipline";

type Props = { session: OpenSession; shown: boolean; takeFocus: boolean };

export function SerialConsolePane({ session, shown, takeFocus }: Props) {
  const [kit, setKit] = useState<TerminalKit | null>(null);

  useEffect(() => {
    if (!kit) return;
    const line = new SimulatedLineDiscipline(session.title);
    const echo = (data: string) => {
      const out = line.feed(data);
      if (out) kit.term.write(out);
    };
    kit.term.write(serialBanner(session.host, session.port, line.prompt));
    const sub = kit.term.onData((data) => {
      echo(data);
      linkedInputRouter.forward(session.id, data);
    });
    const unregister = linkedInputRouter.register(session.id, echo);
    return () => {
      sub.dispose();
      unregister();
    };
  }, [kit, session.id, session.title, session.host, session.port]);

  return (
    <TerminalFrame
      sessionId={session.id}
      connectionId={session.connectionId}
      shown={shown}
      takeFocus={takeFocus}
      onKit={setKit}
    >
      <span className="sim-badge" aria-label="Console série simulée">
        simulation
      </span>
    </TerminalFrame>
  );
}
