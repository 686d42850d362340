import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Connection } from "../core/vaultTypes";
import { AgentBulkDialog } from "./AgentBulkDialog";

let shell: FakeShell;

const conn = (id: string, protocol: string): Connection =>
  ({ id, name: `srv-${id}`, host: `${id}.lan`, port: 22, protocol, username: "anne", password: "p" }) as Connection;

beforeEach(() => resetAppStore());
afterEach(() => {
  shell?.uninstall();
  resetAppStore();
});

describe("the bulk dialog", () => {
  it("lists the SSH machines only, counts the others, and offers to retry just the failed ones", async () => {
    shell = installFakeShell({ ombix_agents: [] });
    shell.handle("ombix_deploy_agent", (args) => {
      const r = args.request as { connectionId: string };
      if (r.connectionId === "b") return Promise.reject("Serveur Halvex injoignable");
      return { machineId: "m", online: true, needsPassword: false };
    });
    const v = emptyVault();
    v.connections = [conn("a", "ssh"), conn("b", "ssh"), conn("w", "rdp")];
    useAppStore.setState({ locked: false, vault: v });
    useAppStore.getState().openAgentBulk({ action: "deploy", connectionIds: ["a", "b", "w"] });
    render(<AgentBulkDialog />);
    expect(screen.getByRole("dialog", { name: "Déployer l’agent Ombix (2 machines)" })).toBeTruthy();
    expect(screen.getByText("1 connexion non SSH ignorée.")).toBeTruthy();
    expect(screen.getAllByText("en attente")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Déployer" }));
    const retry = await screen.findByRole("button", { name: "Réessayer la machine en échec" });
    expect(screen.getByText("En ligne dans Ombix")).toBeTruthy();
    expect(screen.getByText("Serveur Halvex injoignable")).toBeTruthy();
    fireEvent.click(retry);
    await waitFor(() => expect(shell.callsOf("ombix_deploy_agent")).toHaveLength(3));
    expect((shell.callsOf("ombix_deploy_agent")[2].request as { connectionId: string }).connectionId).toBe("b");
  });
});
