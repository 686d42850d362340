import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { VaultPayload } from "../api/types";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { deferred, emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { RootView } from "./RootView";

let shell: FakeShell;

function vault(): VaultPayload {
  return { ...emptyVault(), connections: [newConnection({ id: "a", name: "web", host: "web.lan", port: 22, protocol: "ssh" })] };
}

beforeEach(async () => {
  resetAppStore();
  shell = installFakeShell({ unlock_vault: vault(), ssh_list_keys: [], ombix_agents: [], "plugin:window|close": null });
  render(<RootView />);
  await act(() => useAppStore.getState().unlock("/v.hxv", "pw"));
  await act(flush);
  act(() => useAppStore.getState().selectConnection("a"));
});
afterEach(() => shell.uninstall());

const closes = () => shell.callsOf("plugin:window|close").length;

describe("closing the window", () => {
  it("saves an edit typed just before, and lets the window go only once the save is answered", async () => {
    const answer = deferred<number>();
    shell.handle("save_vault", () => answer.promise);
    fireEvent.change(screen.getByLabelText("Identifiant"), { target: { value: "admin" } });
    expect(shell.callsOf("save_vault")).toHaveLength(0);

    await act(async () => shell.emit("window://close-requested", null));
    await act(flush);
    const saves = shell.callsOf("save_vault");
    expect(saves).toHaveLength(1);
    expect((saves[0].payload as VaultPayload).connections[0].username).toBe("admin");
    expect(closes()).toBe(0);

    await act(async () => answer.resolve(2));
    await act(flush);
    expect(closes()).toBe(1);
  });

  it("goes at once when nothing is held back, and also after a failed save", async () => {
    await act(async () => shell.emit("window://close-requested", null));
    await act(flush);
    expect(closes()).toBe(1);

    shell.handle("save_vault", () => Promise.reject("disque plein"));
    fireEvent.change(screen.getByLabelText("Identifiant"), { target: { value: "root" } });
    await act(async () => shell.emit("window://close-requested", null));
    await act(() => flush(10));
    expect(closes()).toBe(2);
  });
});
