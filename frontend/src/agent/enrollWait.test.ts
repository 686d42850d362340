import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import type { MachineStatus } from "../api/agent";
import { startEnrollWait } from "./enrollWait";

let clock: FakeClock;
beforeEach(() => (clock = installFakeClock()));
afterEach(() => clock.restore());

const pending: MachineStatus = { status: "pending", hostname: "", os: "" };

function wait(answer: (n: number) => Promise<MachineStatus>) {
  const status = vi.fn((_id: string) => answer(status.mock.calls.length));
  const onOnline = vi.fn();
  const onTimeout = vi.fn();
  const stop = startEnrollWait("m-1", { status, onOnline, onTimeout });
  return { status, onOnline, onTimeout, stop };
}

describe("the wait for a Windows agent", () => {
  it("asks the machine's status every 3 seconds and nothing before", async () => {
    const w = wait(() => Promise.resolve(pending));
    await clock.advance(2_999);
    expect(w.status).not.toHaveBeenCalled();
    await clock.advance(1);
    expect(w.status).toHaveBeenCalledWith("m-1");
    await clock.advance(3_000 * 4);
    expect(w.status).toHaveBeenCalledTimes(5);
    w.stop();
  });

  it("ends at the first online status and asks no more", async () => {
    const online: MachineStatus = { status: "online", hostname: "DC01", os: "Windows Server 2022" };
    const w = wait((n) => Promise.resolve(n >= 2 ? online : pending));
    await clock.advance(6_000);
    expect(w.onOnline).toHaveBeenCalledWith(online);
    await clock.advance(60_000);
    expect(w.status).toHaveBeenCalledTimes(2);
    expect(w.onTimeout).not.toHaveBeenCalled();
  });

  it("keeps asking after failed polls", async () => {
    const w = wait((n) => (n % 2 ? Promise.reject("Ombix injoignable") : Promise.resolve(pending)));
    await clock.advance(9_000);
    expect(w.status).toHaveBeenCalledTimes(3);
    w.stop();
  });

  it("gives up after 30 minutes without an online status, and stops asking", async () => {
    const w = wait(() => Promise.resolve(pending));
    await clock.advance(30 * 60_000);
    expect(w.onTimeout).not.toHaveBeenCalled();
    await clock.advance(3_000);
    expect(w.onTimeout).toHaveBeenCalledTimes(1);
    const asked = w.status.mock.calls.length;
    expect(asked).toBe(600);
    await clock.advance(60_000);
    expect(w.status).toHaveBeenCalledTimes(asked);
  });

  it("stops for good when stopped, also with a reply on its way", async () => {
    let answer!: (s: MachineStatus) => void;
    const w = wait(() => new Promise((r) => (answer = r)));
    await clock.advance(3_000);
    w.stop();
    answer({ status: "online", hostname: "", os: "" });
    await clock.advance(60_000);
    expect(w.onOnline).not.toHaveBeenCalled();
    expect(w.status).toHaveBeenCalledTimes(1);
  });
});
