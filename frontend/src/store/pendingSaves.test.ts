import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "./appStore";
import { registerPendingSave } from "./pendingSaves";

let shell: FakeShell;

beforeEach(async () => {
  resetAppStore();
  shell = installFakeShell({ unlock_vault: emptyVault() });
  await useAppStore.getState().unlock("/v.hxv", "pw");
  await flush();
});
afterEach(() => shell.uninstall());

describe("locking with held-back edits", () => {
  it("saves what views hold back, and locks the core once that save is answered", async () => {
    const answer = deferred<number>();
    shell.handle("save_vault", () => answer.promise);
    const unregister = registerPendingSave(() => useAppStore.getState().addFolder("Gardé", null));
    useAppStore.getState().lock();
    unregister();
    expect(useAppStore.getState().locked).toBe(true);
    const saved = shell.callsOf("save_vault").at(-1)!.payload as { folders: { name: string }[] };
    expect(saved.folders.map((f) => f.name)).toEqual(["Gardé"]);
    await flush();
    expect(shell.callsOf("lock_vault")).toHaveLength(0);
    answer.resolve(1);
    await flush(10);
    expect(shell.callsOf("lock_vault")).toHaveLength(1);
  });

  it("locks at once when nothing is being saved", () => {
    useAppStore.getState().lock();
    expect(shell.callsOf("lock_vault")).toHaveLength(1);
  });

  it("does not lock a vault opened again while the last save was still running", async () => {
    const answer = deferred<number>();
    shell.handle("save_vault", () => answer.promise);
    useAppStore.getState().addFolder("x", null);
    useAppStore.getState().lock();
    await useAppStore.getState().unlock("/v.hxv", "pw");
    answer.resolve(1);
    await flush(10);
    expect(shell.callsOf("lock_vault")).toHaveLength(0);
    expect(useAppStore.getState().locked).toBe(false);
  });
});
