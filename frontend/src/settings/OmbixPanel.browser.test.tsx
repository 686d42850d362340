import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { VaultPayload } from "../api/types";
import { OmbixPanel } from "./OmbixPanel";

let shell: FakeShell;
const sync = { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" };

function vault(syncOn: boolean): VaultPayload {
  const v = emptyVault("Labo");
  v.settings = { autoLockMinutes: 10, theme: "dark", ...(syncOn ? { sync } : {}) } as VaultPayload["settings"];
  return v;
}

function open(syncOn: boolean, handlers: Parameters<typeof installFakeShell>[0]) {
  shell = installFakeShell({ ombix_request: { status: "ok" }, ...handlers });
  useAppStore.setState({ locked: false, vault: vault(syncOn) });
  return render(<OmbixPanel />);
}

const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
const inventorySwitch = () => screen.getByRole("switch", { name: "Envoyer l'inventaire à Ombix" }) as HTMLInputElement;
const pushButton = () => screen.getByRole("button", { name: "Envoyer maintenant" }) as HTMLButtonElement;
const flip = (sw: Element) => userEvent.click(sw.closest("label")!);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
});
afterEach(() => {
  resetAppStore();
  shell?.uninstall();
});

describe("the agent panel's inventory switch", () => {
  const fail = (text: string) => () => {
    throw text;
  };
  it.each([
    ["turned on", false, 7, "Inventaire envoyé à Ombix (7 connexions).", true],
    ["turned off", true, 0, "Inventaire Ombix désactivé sur cet appareil.", false],
    ["refused with a text", false, fail("Coffre verrouillé"), "Coffre verrouillé", false],
    ["refused without a text", true, fail(""), "Échec de l'envoi à Ombix", true],
  ] as const)("%s: the core's answer decides the notice and the switch", async (_n, initial, answer, notice, after) => {
    open(true, { ombix_settings: { inventory: initial }, ombix_set_inventory: answer });
    await waitFor(() => expect(inventorySwitch().checked).toBe(initial));
    await flip(inventorySwitch());
    await waitFor(() => expect(toasts()).toEqual([notice]));
    expect(shell.callsOf("ombix_set_inventory")).toEqual([{ enabled: !initial }]);
    await waitFor(() => expect(inventorySwitch().disabled).toBe(false));
    expect(inventorySwitch().checked).toBe(after);
  });
});

describe("the agent panel's push and status", () => {
  it("push now sends through the core and names the count or the failure", async () => {
    let calls = 0;
    open(true, {
      ombix_settings: { inventory: true },
      ombix_push_inventory: () => {
        calls += 1;
        if (calls > 1) throw "Serveur Halvex injoignable";
        return 3;
      },
    });
    await waitFor(() => expect(pushButton().disabled).toBe(false));
    expect(pushButton().title).toBe("");
    await userEvent.click(pushButton());
    await waitFor(() => expect(toasts()).toContain("Inventaire envoyé à Ombix (3 connexions)."));
    await waitFor(() => expect(pushButton().disabled).toBe(false));
    await userEvent.click(pushButton());
    await waitFor(() => expect(toasts()).toContain("Serveur Halvex injoignable"));
  });

  it("turning sync on reads the switch again and asks the agent server's status", async () => {
    open(false, { ombix_settings: { inventory: true } });
    expect(await screen.findByText("Activez la synchronisation : Ombix passe par votre serveur Halvex.")).toBeTruthy();
    expect(inventorySwitch().disabled).toBe(true);
    expect(pushButton().disabled).toBe(true);
    expect(shell.callsOf("ombix_request")).toHaveLength(0);
    const reads = shell.callsOf("ombix_settings").length;
    useAppStore.setState({ vault: vault(true) });
    expect(await screen.findByText("Ombix joignable via le serveur Halvex")).toBeTruthy();
    expect(shell.callsOf("ombix_request")).toEqual([{ method: "GET", path: "/status", body: null }]);
    expect(shell.callsOf("ombix_settings").length).toBeGreaterThan(reads);
    await waitFor(() => expect(inventorySwitch().disabled).toBe(false));
  });
});
