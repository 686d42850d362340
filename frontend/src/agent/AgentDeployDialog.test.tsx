import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Connection } from "../core/vaultTypes";
import type { DeployResult } from "../api/agent";
import { AgentDeployDialog } from "./AgentDeployDialog";

let shell: FakeShell;

function conn(c: Partial<Connection>): Connection {
  return { id: "c1", name: "srv", host: "10.0.0.5", port: 22, protocol: "ssh", username: "anne", password: "", ...c } as Connection;
}

/** Each deploy call answers the next scripted outcome after sending its progress messages. */
function open(c: Connection, outcomes: { progress: object[]; result?: DeployResult; error?: string }[]) {
  shell = installFakeShell({ ombix_request: {}, ombix_agents: [] });
  let n = 0;
  shell.handle("ombix_deploy_agent", (args) => {
    const o = outcomes[n++];
    const ch = shell.channel(args.onEvent);
    for (const p of o.progress) ch.send(p);
    if (o.error) return Promise.reject(o.error);
    return new Promise((resolve) => setTimeout(() => resolve(o.result), 5));
  });
  const v = emptyVault();
  v.connections = [c];
  useAppStore.setState({ locked: false, vault: v });
  useAppStore.getState().openAgentDeploy(c.id);
  return render(<AgentDeployDialog />);
}

const requests = () => shell.callsOf("ombix_deploy_agent").map((a) => a.request as Record<string, unknown>);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => resetAppStore());
afterEach(() => {
  shell?.uninstall();
  resetAppStore();
});

describe("the deploy dialog", () => {
  it("asks for a sudo password when the record's own was refused, and sends the typed one", async () => {
    open(conn({ password: "fiche" }), [
      {
        progress: [{ step: "connect", state: "running" }, { step: "connect", state: "done", detail: "anne@10.0.0.5" }, { step: "check", state: "error", detail: "Mot de passe refusé par sudo (ou compte non autorisé à utiliser sudo)." }],
        result: { machineId: "", online: false, needs: "sudo_password", needsPassword: true },
      },
      {
        progress: [{ step: "online", state: "done", detail: "web" }],
        result: { machineId: "m1", online: true, hostname: "web", needsPassword: false },
      },
    ]);
    fireEvent.click(button("Déployer"));
    const need = await screen.findByRole("region", { name: "Droits administrateur" });
    expect(need.textContent).toContain("Le compte anne doit passer par sudo pour installer le service : saisissez le mot de passe administrateur.");
    expect(need.querySelector("code")?.textContent).toBe("sudo");
    const stored = within(need).getByRole("checkbox", { name: "Utiliser le mot de passe de la fiche" }) as HTMLInputElement;
    expect(stored.checked).toBe(false);
    expect(button("Continuer").disabled).toBe(true);
    fireEvent.change(within(need).getByLabelText("Mot de passe sudo de anne"), { target: { value: "tapé" } });
    expect(button("Continuer").disabled).toBe(false);
    fireEvent.click(button("Continuer"));
    await screen.findByText("« srv » est en ligne dans Ombix (web) : ses métriques remontent, la veille et les diagnostics la prennent en compte.");
    expect(requests().map((r) => [r.sudoPassword, r.useStoredPassword, r.grantDocker, r.kind])).toEqual([
      [null, true, false, "native"],
      ["tapé", false, false, "native"],
    ]);
    expect(button("Fermer")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Progression" }).textContent).toContain("Première connexion à Ombix");
  });

  it("offers the docker group with the exact usermod command and sends the grant", async () => {
    open(conn({ password: "" }), [
      { progress: [{ step: "check", state: "error", detail: "Le compte « anne » n'a pas accès à Docker." }], result: { machineId: "", online: false, needs: "docker_group", needsPassword: false } },
      { progress: [], result: { machineId: "m1", online: false, logs: "ligne 1\nligne 2", needsPassword: false } },
    ]);
    fireEvent.click(screen.getByRole("radio", { name: /^Docker/ }));
    fireEvent.click(button("Déployer"));
    const need = await screen.findByRole("region", { name: "Accès à Docker" });
    expect(need.textContent).toBe(
      "Accès à DockerLe compte anne n’a pas accès à Docker. Zuvova peut l’ajouter au groupe docker (sudo usermod -aG docker anne), puis reprendre le déploiement. Attention : ce groupe donne à ce compte des droits équivalents à root sur la machine.",
    );
    expect([...need.querySelectorAll("strong")].map((e) => e.textContent)).toEqual(["anne"]);
    expect([...need.querySelectorAll("code")].map((e) => e.textContent)).toEqual(["docker", "sudo usermod -aG docker anne"]);
    fireEvent.click(button("Donner l’accès et continuer"));
    expect(
      (await screen.findByText(/L’agent tourne sur la machine mais n’a pas encore joint Ombix/)).textContent,
    ).toBe(
      "L’agent tourne sur la machine mais n’a pas encore joint Ombix. Vérifiez que la machine atteint l’URL publique d’Ombix (DNS, pare-feu, certificat). Derniers journaux de l’agent :",
    );
    expect(screen.getByText(/ligne 1/).tagName).toBe("PRE");
    expect(requests().map((r) => [r.kind, r.grantDocker])).toEqual([
      ["docker", false],
      ["docker", true],
    ]);
  });

  it("sets the words of the kind choice in bold and code, with the texts unchanged", () => {
    open(conn({}), []);
    const kinds = screen.getByRole("radiogroup", { name: "Type d’agent" });
    const label = (name: RegExp) => within(kinds).getByRole("radio", { name }).closest("label")!;
    const windows = label(/^Windows/);
    expect(windows.textContent).toBe(
      "Windows — service Windows « Halvex Ombix Agent », mis à jour automatiquement. Zuvova inscrit la machine puis donne la commande à coller dans un PowerShell administrateur de la machine.",
    );
    expect([...windows.querySelectorAll("strong")].map((e) => e.textContent)).toEqual(["Windows", "administrateur"]);
    const docker = label(/^Docker/);
    expect(docker.textContent).toBe(
      "Docker — conteneur dans ~/halvex-ombix-agent. Docker doit être installé (jamais installé par Zuvova) ; si le compte n’y a pas accès, Zuvova propose de l’ajouter au groupe docker.",
    );
    expect([...docker.querySelectorAll("code")].map((e) => e.textContent)).toEqual(["~/halvex-ombix-agent", "docker"]);
    expect(label(/^Agent natif/).textContent).toBe(
      "Agent natif (recommandé) — service système, sans Docker, mis à jour automatiquement. Linux avec systemd ; compte root ou sudo (mot de passe demandé si besoin).",
    );
  });

  it("shows a failure once, on its step, and retries without the grant", async () => {
    open(conn({}), [
      { progress: [{ step: "start", state: "error", detail: "Installation de l'agent en échec (rien n'a été laissé sur la machine) :\nerreur" }], error: "Installation de l'agent en échec (rien n'a été laissé sur la machine) :\nerreur" },
      { progress: [], error: "Serveur Halvex injoignable" },
    ]);
    fireEvent.click(button("Déployer"));
    await waitFor(() => expect(button("Réessayer")).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText(/rien n'a été laissé/).closest("li")?.getAttribute("data-state")).toBe("error");
    fireEvent.click(button("Réessayer"));
    expect((await screen.findByRole("alert")).textContent).toBe("Serveur Halvex injoignable");
    expect(requests()[1].grantDocker).toBe(false);
  });
});
