// The wait for a Windows agent's first contact: asks the machine's status every 3 s until it is
// online or 30 minutes have passed. Failed polls are ignored; stop() ends it for good.
import { ENROLL_POLL_MS, ENROLL_WAIT_MS, enrollTick } from "../core/windowsEnroll";
import type { MachineStatus } from "../api/agent";

export interface EnrollWaitDeps {
  status(machineId: string): Promise<MachineStatus>;
  onOnline(status: MachineStatus): void;
  onTimeout(): void;
  now?: () => number;
}

export function startEnrollWait(machineId: string, d: EnrollWaitDeps): () => void {
  const now = d.now ?? (() => Date.now());
  const deadline = now() + ENROLL_WAIT_MS;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const schedule = () => {
    if (!stopped) timer = setTimeout(tick, ENROLL_POLL_MS);
  };
  const tick = () => {
    if (stopped) return;
    if (enrollTick(now(), deadline) === "timeout") {
      stopped = true;
      d.onTimeout();
      return;
    }
    d.status(machineId).then(
      (s) => {
        if (stopped) return;
        if (s && s.status === "online") {
          stopped = true;
          d.onOnline(s);
        } else schedule();
      },
      () => schedule(),
    );
  };
  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}
