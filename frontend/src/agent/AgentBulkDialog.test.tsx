import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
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

  it("updates each machine with live progress, and retries the one that needs a sudo password with the typed one", async () => {
    shell = installFakeShell({ ombix_agents: [] });
    let finish: (() => void) | undefined;
    shell.handle("ombix_update_agent", (args) => {
      const r = args.request as { connectionId: string; sudoPassword: string | null };
      const ch = shell.channel(args.onEvent);
      ch.send({ step: "connect", state: "done", detail: "anne@a.lan" });
      if (r.connectionId === "b" && !r.sudoPassword) {
        ch.send({ step: "check", state: "error", detail: "Mot de passe administrateur (sudo) requis." });
        return { needs: "sudo_password", needsPassword: true };
      }
      ch.send({ step: "update", state: "running", detail: "Téléchargement et installation de la nouvelle version…" });
      return new Promise((resolve) => {
        finish = () => resolve({ kind: r.connectionId === "a" ? "docker" : "native", online: true, needsPassword: false });
      });
    });
    const v = emptyVault();
    v.connections = [conn("a", "ssh"), { ...conn("b", "ssh"), password: "" }];
    useAppStore.setState({ locked: false, vault: v });
    useAppStore.getState().openAgentBulk({ action: "update", connectionIds: ["a", "b"] });
    render(<AgentBulkDialog />);
    expect(screen.getByRole("dialog", { name: "Mettre à jour l’agent Ombix (2 machines)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Mettre à jour" }));
    expect(await screen.findByText("Mise à jour — Téléchargement et installation de la nouvelle version…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Mise à jour…" }) as HTMLButtonElement).disabled).toBe(true);
    const update = shell.callsOf("ombix_update_agent");
    expect(update.map((a) => a.request)).toEqual([
      { connectionId: "a", sudoPassword: null, useStoredPassword: true },
      { connectionId: "b", sudoPassword: null, useStoredPassword: false },
    ]);
    act(() => finish?.());
    const retry = await screen.findByRole("button", { name: "Réessayer la machine en échec" });
    expect(screen.getByText("Agent Docker à jour, reconnecté à Ombix")).toBeTruthy();
    expect(screen.getByText("Mot de passe administrateur (sudo) requis ou refusé.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText(/Mot de passe sudo/), { target: { value: "secret" } });
    fireEvent.click(retry);
    await waitFor(() => expect(shell.callsOf("ombix_update_agent")).toHaveLength(3));
    expect(shell.callsOf("ombix_update_agent")[2].request).toEqual({ connectionId: "b", sudoPassword: "secret", useStoredPassword: false });
    act(() => finish?.());
    expect(await screen.findByText("Agent natif à jour, reconnecté à Ombix")).toBeTruthy();
  });

  it("runs seven machines through their own channels, never more than three at once, all to a final state", async () => {
    shell = installFakeShell({ ombix_agents: [] });
    const open = new Map<string, { send: (m: object) => void; resolve: (r: object) => void }>();
    shell.handle("ombix_deploy_agent", (args) => {
      const id = (args.request as { connectionId: string }).connectionId;
      const ch = shell.channel(args.onEvent);
      return new Promise((resolve) => open.set(id, { send: (m) => ch.send(m), resolve }));
    });
    const ids = ["a", "b", "c", "d", "e", "f", "g"];
    const v = emptyVault();
    v.connections = ids.map((id) => conn(id, "ssh"));
    useAppStore.setState({ locked: false, vault: v });
    useAppStore.getState().openAgentBulk({ action: "deploy", connectionIds: ids });
    const { container } = render(<AgentBulkDialog />);
    const states = () => [...container.querySelectorAll(".agent-row")].map((r) => r.getAttribute("data-state"));
    const row = (id: string) => screen.getByText(`srv-${id}`).closest("li")!;
    let most = 0;
    const watch = new MutationObserver(() => (most = Math.max(most, states().filter((s) => s === "running").length)));
    watch.observe(container, { subtree: true, attributes: true, childList: true });

    fireEvent.click(screen.getByRole("button", { name: "Déployer" }));
    await waitFor(() => expect(open.size).toBe(3));
    expect(states()).toEqual(["running", "running", "running", "waiting", "waiting", "waiting", "waiting"]);
    // Each channel's progress lands on its own machine's row.
    act(() => {
      open.get("b")!.send({ step: "check", state: "running" });
      open.get("a")!.send({ step: "connect", state: "done", detail: "anne@a.lan" });
    });
    await waitFor(() => expect(row("b").textContent).toContain("Vérifications — en cours…"));
    expect(row("a").textContent).toContain("Connexion SSH — anne@a.lan");
    expect(row("c").textContent).toContain("en cours…");

    for (const id of ids) {
      await waitFor(() => expect(open.has(id)).toBe(true));
      const last = id === "g";
      await act(async () => {
        open.get(id)!.resolve(last ? { machineId: "", online: false, needs: "docker_group", needsPassword: false } : { machineId: `m-${id}`, online: true, needsPassword: false });
      });
    }
    await screen.findByRole("button", { name: "Réessayer la machine en échec" });
    watch.disconnect();
    expect(most).toBe(3);
    expect(states()).toEqual(["done", "done", "done", "done", "done", "done", "needs"]);
    expect(row("g").textContent).toContain("Le compte « anne » n’a pas accès à Docker");
    expect(shell.callsOf("ombix_deploy_agent").map((a) => (a.request as { connectionId: string }).connectionId)).toEqual(ids);
  });
});
