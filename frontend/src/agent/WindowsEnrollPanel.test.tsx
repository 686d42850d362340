import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Connection } from "../core/vaultTypes";
import { AgentDeployDialog } from "./AgentDeployDialog";

let shell: FakeShell;
let clock: FakeClock;
const COMMAND =
  "[Net.ServicePointManager]::SecurityProtocol = 'Tls12'; & ([scriptblock]::Create((Invoke-RestMethod 'https://ombix.example/get/windows'))) -Token " +
  "a".repeat(64);

function open(status: () => unknown = () => ({ status: "pending", hostname: null, os: null })) {
  shell = installFakeShell({
    ombix_request: {},
    ombix_agents: [],
    ombix_enroll_windows: { machineId: "m-7", command: COMMAND },
    ombix_machine_status: () => status(),
    ombix_cancel_enrollment: null,
    clipboard_write_text: null,
  });
  const c = { id: "w1", name: "DC01", host: "10.0.0.9", port: 3389, protocol: "rdp", username: "admin", password: "", os: "windows" } as unknown as Connection;
  const v = emptyVault();
  v.connections = [c];
  useAppStore.setState({ locked: false, vault: v });
  useAppStore.getState().openAgentDeploy(c.id);
  render(<AgentDeployDialog />);
  const windows = screen.getByRole("radio", { name: /Windows/ });
  fireEvent.click(windows);
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
async function settle(ms = 0) {
  await act(async () => {
    await clock.advance(ms);
    await flush(10);
  });
}

beforeEach(() => {
  resetAppStore();
  clock = installFakeClock();
});
afterEach(() => {
  clock.restore();
  shell?.uninstall();
  resetAppStore();
});

describe("the Windows enrolment panel", () => {
  it("registers the machine with the trimmed name and role, then shows the command to paste", async () => {
    open();
    fireEvent.change(screen.getByLabelText("Rôle (facultatif)"), { target: { value: "  AD  " } });
    fireEvent.click(button("Préparer la commande"));
    await settle();
    expect(shell.callsOf("ombix_enroll_windows")).toEqual([{ connectionId: "w1", name: "DC01", role: "AD" }]);
    expect(screen.getByText("« DC01 » inscrite dans Ombix (AD) — 10.0.0.9")).toBeTruthy();
    expect(screen.getByText(COMMAND).tagName).toBe("PRE");
    expect(screen.getByRole("region", { name: "Commande à coller" }).textContent).toContain("(dans la session RDP)");
    fireEvent.click(button("Copier la commande"));
    await settle();
    expect(shell.callsOf("clipboard_write_text")).toEqual([{ text: COMMAND }]);
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["Commande copiée — collez-la dans un PowerShell administrateur de la machine"]);
  });

  it("polls every 3 seconds and ends the wait when the agent is online", async () => {
    let n = 0;
    open(() => (++n >= 3 ? { status: "online", hostname: "dc01", os: "Windows Server 2022" } : { status: "pending", hostname: null, os: null }));
    fireEvent.click(button("Préparer la commande"));
    await settle();
    expect(screen.getByText("En attente de l’agent…")).toBeTruthy();
    await settle(6_000);
    expect(shell.callsOf("ombix_machine_status")).toEqual([{ machineId: "m-7" }, { machineId: "m-7" }]);
    await settle(3_000);
    expect(screen.getByText(/« DC01 » est en ligne dans Ombix \(dc01\) — Windows Server 2022 : ses métriques remontent/)).toBeTruthy();
    await settle(30_000);
    expect(shell.callsOf("ombix_machine_status")).toHaveLength(3);
    expect(screen.queryByRole("button", { name: "Annuler l’inscription" })).toBeNull();
  });

  it("gives up after 30 minutes with its text and still offers to cancel, which sends ombix_cancel_enrollment", async () => {
    open();
    fireEvent.click(button("Préparer la commande"));
    await settle();
    await settle(30 * 60_000 + 3_000);
    expect(screen.getByText(/Pas de nouvelles de l’agent depuis 30 minutes\. La commande reste valable 24 h/)).toBeTruthy();
    const asked = shell.callsOf("ombix_machine_status").length;
    await settle(60_000);
    expect(shell.callsOf("ombix_machine_status")).toHaveLength(asked);
    fireEvent.click(button("Annuler l’inscription"));
    await settle();
    expect(shell.callsOf("ombix_cancel_enrollment")).toEqual([{ machineId: "m-7" }]);
    expect(screen.getByText("Inscription annulée : la commande n’est plus valable.")).toBeTruthy();
    expect(screen.queryByText(COMMAND)).toBeNull();
  });

  it("returns to the form with the core's text when the registration fails", async () => {
    open();
    shell.handle("ombix_enroll_windows", () => Promise.reject("Cet Ombix ne propose pas encore l'agent Windows : mettez à jour son image."));
    fireEvent.click(button("Préparer la commande"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Cet Ombix ne propose pas encore l'agent Windows : mettez à jour son image.");
    expect(button("Préparer la commande").disabled).toBe(false);
  });
});
