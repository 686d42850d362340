import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { deferred, emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, subscribeStoreToSync, useAppStore } from "../store/appStore";
import type { Connection, KeyDeployResult, RemoteAuthorizedKey, VaultPayload, VaultSshKey } from "../api/types";
import { MainLayout } from "../app/MainLayout";
import { keysFeature } from "./index";

let shell: FakeShell;
const at = "2026-01-01T00:00:00.000Z";

function key(id: string, name: string): VaultSshKey {
  return {
    id,
    name,
    algorithm: "ssh-ed25519",
    publicKey: `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI${id}xxxxxxxx halvex-remote`,
    fingerprint: `SHA256:${id}fFjzT0Kx3iVJtR4bS0n5p1dYwUa9cLhEeGfA8k`,
    comment: "halvex-remote",
    privateKey: "",
    createdAt: at,
    modifiedAt: at,
  };
}

const ssh = (id: string, fields: Partial<Connection> = {}) =>
  newConnection({ id, name: id, host: `${id}.lan`, protocol: "ssh", username: "root", password: "pw", ...fields });

function vault(keys: VaultSshKey[], connections: Connection[]): VaultPayload {
  const v = emptyVault("Labo");
  v.sshKeys = keys;
  v.connections = connections;
  return v;
}

function open(v: VaultPayload, ids: string[], handlers: Parameters<typeof installFakeShell>[0] = {}) {
  keysFeature.register();
  shell = installFakeShell({ ssh_list_keys: [], ssh_key_list_remote: [], ...handlers });
  subscribeStoreToSync();
  useAppStore.setState({ locked: false, vault: v, vaultRevision: 1 });
  useAppStore.getState().openKeyDeploy(ids);
  render(<MainLayout />);
}

const dialog = () => screen.getByRole("dialog", { name: /^(Clé SSH sur|Déployer une clé sur)/ });
const rowState = (id: string) => document.querySelector(`.deploy-row[data-conn-id="${id}"]`)!;
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
const connection = (id: string) => useAppStore.getState().vault!.connections.find((c) => c.id === id)!;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
});

afterEach(() => {
  resetAppStore();
  shell?.uninstall();
});

describe("deploying to several servers", () => {
  it("runs one after the other; rows done, error, done; only the verified records switch, in one save", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<KeyDeployResult>>>();
    open(
      vault([key("k1", "Portable"), key("k2", "Autre")], [ssh("a", { keyPath: "/old/id" }), ssh("b"), ssh("c"), newConnection({ id: "r", protocol: "rdp" })]),
      ["a", "r", "b", "c"],
      {
        ssh_key_deploy: (args) => {
          const d = deferred<KeyDeployResult>();
          answers.set(String(args.connectionId), d);
          return d.promise;
        },
      },
    );
    const d = dialog();
    expect(within(d).getByRole("heading", { name: "Déployer une clé sur 3 serveurs" })).toBeTruthy();
    expect(within(d).getByRole("heading", { name: "Serveurs (3)" })).toBeTruthy();
    expect(within(d).getByText("1 connexion non SSH ignorée.")).toBeTruthy();
    expect(within(rowState("a") as HTMLElement).getByText("root@a.lan")).toBeTruthy();
    // Several targets: no authorized-keys panel.
    expect(within(d).queryByRole("region", { name: "Clés autorisées sur le serveur" })).toBeNull();
    const select = within(d).getByRole("combobox", { name: "Clé à déployer" }) as HTMLSelectElement;
    expect(select.value).toBe("k1");
    expect(select.options[0].textContent).toBe("Portable · Ed25519 · SHA256:k1fFjzT0Kx3i…");
    await userEvent.selectOptions(select, "k2");

    await userEvent.click(within(d).getByRole("button", { name: "Déployer sur 3" }));
    await waitFor(() => expect(rowState("a").getAttribute("data-state")).toBe("running"));
    expect(rowState("a").textContent).toContain("Déploiement…");
    expect(shell.callsOf("ssh_key_deploy")).toEqual([{ connectionId: "a", keyId: "k2" }]);
    // While it runs nothing closes the dialog.
    for (const name of ["Fermer", "Gérer les clés", "Déploiement…"]) {
      for (const b of within(d).getAllByRole("button", { name })) expect((b as HTMLButtonElement).disabled).toBe(true);
    }
    document.querySelector(".modal-overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));

    answers.get("a")!.resolve({ added: true, verified: true });
    await waitFor(() => expect(shell.callsOf("ssh_key_deploy")).toHaveLength(2));
    expect(rowState("a").getAttribute("data-state")).toBe("done");
    answers.get("b")!.reject("Connexion refusée (port fermé ?)");
    await waitFor(() => expect(shell.callsOf("ssh_key_deploy")).toHaveLength(3));
    expect(rowState("b").getAttribute("data-state")).toBe("error");
    expect(rowState("b").textContent).toContain("Connexion refusée (port fermé ?)");
    expect(shell.callsOf("save_vault")).toEqual([]);
    answers.get("c")!.resolve({ added: false, verified: true });

    await waitFor(() => expect(rowState("c").getAttribute("data-state")).toBe("done"));
    expect(rowState("a").textContent).toContain("Clé ajoutée et vérifiée — la fiche utilise maintenant cette clé");
    expect(rowState("c").textContent).toContain("Clé déjà présente et vérifiée — la fiche utilise maintenant cette clé");
    await waitFor(() => expect(shell.callsOf("save_vault")).toHaveLength(1));
    const saved = shell.callsOf("save_vault")[0].payload as VaultPayload;
    const by = (id: string) => saved.connections.find((c) => c.id === id)!;
    expect([by("a").authMethod, by("a").keyId, by("a").keyPath]).toEqual(["key", "k2", undefined]);
    expect([by("c").authMethod, by("c").keyId]).toEqual(["key", "k2"]);
    expect([by("b").authMethod, by("b").keyId]).toEqual([undefined, undefined]);
    expect(screen.getByRole("dialog", { name: "Déployer une clé sur 3 serveurs" })).toBeTruthy();
    expect((within(d).getByRole("button", { name: "Déployer sur 3" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a failed login test leaves the record unchanged and names the reason", async () => {
    open(vault([key("k1", "Portable")], [ssh("a"), ssh("b")]), ["a", "b"], {
      ssh_key_deploy: (args) =>
        args.connectionId === "a" ? { added: true, verified: false, verifyError: "Authentification refusée" } : { added: false, verified: false },
    });
    await userEvent.click(within(dialog()).getByRole("button", { name: "Déployer sur 2" }));
    await waitFor(() => expect(rowState("b").getAttribute("data-state")).toBe("warn"));
    expect(rowState("a").textContent).toContain(
      "Clé ajoutée, mais la connexion par clé a échoué (Authentification refusée) — fiche inchangée. Le serveur accepte-t-il les clés (PubkeyAuthentication) ?",
    );
    expect(rowState("b").textContent).toContain("Clé déjà présente, mais la connexion par clé a échoué (refusée)");
    expect(shell.callsOf("save_vault")).toEqual([]);
  });

  it("a selection without SSH record says so and cannot deploy", () => {
    open(vault([key("k1", "Portable")], [newConnection({ id: "r", protocol: "rdp" }), newConnection({ id: "s", protocol: "serial" })]), ["r", "s"]);
    const d = dialog();
    expect(within(d).getByText("Aucune connexion SSH dans la sélection.")).toBeTruthy();
    expect(within(d).getByText("2 connexions non SSH ignorées.")).toBeTruthy();
    expect((within(d).getByRole("button", { name: "Déployer" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("« Gérer les clés » swaps this dialog for the key manager", async () => {
    open(vault([key("k1", "Portable")], [ssh("a"), ssh("b")]), ["a", "b"]);
    await userEvent.click(within(dialog()).getByRole("button", { name: "Gérer les clés" }));
    expect(screen.getByRole("dialog", { name: "Clés SSH" })).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: /Déployer une clé/ })).toBeNull();
  });
});

describe("a new key made from the deploy dialog", () => {
  it("a vault without keys starts on the compact form; the new key is chosen at once", async () => {
    const made = key("n1", "Clé Ed25519");
    open(vault([], [ssh("a")]), ["a"], {
      ssh_key_generate: () => made,
      ssh_key_deploy: { added: true, verified: true },
    });
    const d = dialog();
    const form = within(d).getByRole("form", { name: "Nouvelle clé" });
    // Compact: the name field does not take the focus.
    expect(document.activeElement).not.toBe(within(form).getByLabelText("Nom"));
    expect((within(d).getByRole("button", { name: "Déployer" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(form).getByRole("button", { name: "Générer la clé" }));
    // The answer comes before the vault that holds the key.
    const select = (await within(d).findByRole("combobox", { name: "Clé à déployer" })) as HTMLSelectElement;
    expect(select.value).toBe("n1");
    const v = structuredClone(useAppStore.getState().vault!);
    v.sshKeys = [made];
    shell.emit("sync://event", { kind: "applied", vault: v, revision: 2 });
    await waitFor(() => expect(select.options[select.selectedIndex].textContent).toBe("Clé Ed25519 · Ed25519 · SHA256:n1fFjzT0Kx3i…"));
    await userEvent.click(within(d).getByRole("button", { name: "Déployer" }));
    await waitFor(() => expect(shell.callsOf("ssh_key_deploy")).toEqual([{ connectionId: "a", keyId: "n1" }]));
  });

  it("« Nouvelle » with keys present replaces the selector; cancelling brings it back with the same choice", async () => {
    open(vault([key("k1", "Portable"), key("k2", "Autre")], [ssh("a", { authMethod: "key", keyId: "k2" })]), ["a"]);
    const d = dialog();
    expect((within(d).getByRole("combobox", { name: "Clé à déployer" }) as HTMLSelectElement).value).toBe("k2");
    await userEvent.click(within(d).getByRole("button", { name: "Nouvelle" }));
    expect(within(d).queryByRole("combobox", { name: "Clé à déployer" })).toBeNull();
    expect((within(d).getByRole("button", { name: "Déployer" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(d).getByRole("button", { name: "Annuler" }));
    expect((within(d).getByRole("combobox", { name: "Clé à déployer" }) as HTMLSelectElement).value).toBe("k2");
  });
});

describe("the server's authorized keys for a single target", () => {
  const mine: RemoteAuthorizedKey = {
    algorithm: "ssh-ed25519",
    body: "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIk1xxxxxxxx",
    fingerprint: key("k1", "").fingerprint,
    comment: "halvex-remote",
    vaultKeyId: "k1",
    usedByConnection: true,
  };
  const foreign: RemoteAuthorizedKey = {
    algorithm: "ssh-rsa",
    body: "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7",
    comment: "",
    usedByConnection: false,
  };

  it("lists the lines with names and badges, after opening and after each deployment", async () => {
    open(vault([key("k1", "Portable")], [ssh("web", { authMethod: "key", keyId: "k1" })]), ["web"], {
      ssh_key_list_remote: [mine, foreign],
      ssh_key_deploy: { added: false, verified: true },
    });
    const d = dialog();
    expect(within(d).getByRole("heading", { name: "Clé SSH sur web" })).toBeTruthy();
    expect(within(d).getByRole("heading", { name: "Serveur" })).toBeTruthy();
    const panel = within(d).getByRole("region", { name: "Clés autorisées sur le serveur" });
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(2));
    expect(shell.callsOf("ssh_key_list_remote")).toEqual([{ connectionId: "web" }]);
    const [first, second] = [...panel.querySelectorAll(".remote-key-row")] as HTMLElement[];
    expect(within(first).getByText("Portable")).toBeTruthy();
    expect(within(first).getByText("Coffre")).toBeTruthy();
    expect(within(first).getByText("Utilisée par la fiche")).toBeTruthy();
    expect(within(first).getByText("SHA256:k1fFjzT0Kx3i…").getAttribute("title")).toBe(mine.fingerprint);
    // No comment, no fingerprint: the start of the body names it.
    expect(within(second).getAllByText("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB")).toHaveLength(2);
    expect(within(second).getByText("RSA")).toBeTruthy();
    expect(within(second).queryByText("Coffre")).toBeNull();

    await userEvent.click(within(d).getByRole("button", { name: "Déployer" }));
    await waitFor(() => expect(shell.callsOf("ssh_key_list_remote")).toHaveLength(2));
  });

  it("removing the key the record logs in with, without a password, warns first and then goes back to password", async () => {
    let lines = [mine, foreign];
    open(vault([key("k1", "Portable")], [ssh("web", { authMethod: "key", keyId: "k1", password: "" })]), ["web"], {
      ssh_key_list_remote: () => lines,
      ssh_key_remove_remote: () => {
        lines = [foreign];
        return true;
      },
    });
    const panel = within(dialog()).getByRole("region", { name: "Clés autorisées sur le serveur" });
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(2));
    await userEvent.click(within(panel.querySelector(".remote-key-row") as HTMLElement).getByRole("button", { name: "Retirer" }));
    const confirm = screen.getByRole("dialog", { name: "Retirer cette clé du serveur ?" });
    expect(within(confirm).getByText(/ne pourra plus/).textContent).toBe(
      "« Portable » ne pourra plus ouvrir de session sur web.lan avec le compte root. Attention : la fiche se connecte avec cette clé et n’a pas de mot de passe enregistré : vous risquez de ne plus pouvoir vous connecter.",
    );
    await userEvent.click(within(confirm).getByRole("button", { name: "Retirer" }));
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(1));
    expect(shell.callsOf("ssh_key_remove_remote")).toEqual([{ connectionId: "web", body: mine.body }]);
    expect(toasts()).toContain("Clé retirée du serveur");
    expect(connection("web").authMethod).toBeUndefined();
    expect(connection("web").keyId).toBeUndefined();
    // The deploy dialog is still open.
    expect(dialog()).toBeTruthy();
  });

  it("a key already gone reads « déjà absente »; a foreign key leaves the record as it is", async () => {
    open(vault([key("k1", "Portable")], [ssh("web", { authMethod: "key", keyId: "k1" })]), ["web"], {
      ssh_key_list_remote: [mine, foreign],
      ssh_key_remove_remote: false,
    });
    const panel = within(dialog()).getByRole("region", { name: "Clés autorisées sur le serveur" });
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(2));
    const second = panel.querySelectorAll(".remote-key-row")[1] as HTMLElement;
    await userEvent.click(within(second).getByRole("button", { name: "Retirer" }));
    const confirm = screen.getByRole("dialog", { name: "Retirer cette clé du serveur ?" });
    expect(within(confirm).getByText(/ne pourra plus/).textContent).toBe(
      "« ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB » ne pourra plus ouvrir de session sur web.lan avec le compte root.",
    );
    await userEvent.click(within(confirm).getByRole("button", { name: "Retirer" }));
    await waitFor(() => expect(toasts()).toContain("Clé déjà absente du serveur"));
    expect(connection("web").authMethod).toBe("key");
    expect(shell.callsOf("save_vault")).toEqual([]);
  });

  it("while one removal runs every remove button is off; a failure is a notice with the core's text", async () => {
    const answer = deferred<boolean>();
    open(vault([key("k1", "Portable")], [ssh("web")]), ["web"], {
      ssh_key_list_remote: [mine, foreign],
      ssh_key_remove_remote: () => answer.promise,
    });
    const panel = within(dialog()).getByRole("region", { name: "Clés autorisées sur le serveur" });
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(2));
    await userEvent.click(within(panel.querySelectorAll(".remote-key-row")[1] as HTMLElement).getByRole("button", { name: "Retirer" }));
    await userEvent.click(within(screen.getByRole("dialog", { name: "Retirer cette clé du serveur ?" })).getByRole("button", { name: "Retirer" }));
    await waitFor(() => expect(within(panel.querySelectorAll(".remote-key-row")[1] as HTMLElement).getByRole("button", { name: "Retrait…" })).toBeTruthy());
    for (const b of panel.querySelectorAll(".remote-key-row button")) expect((b as HTMLButtonElement).disabled).toBe(true);
    answer.reject("Modification de ~/.ssh/authorized_keys impossible sur le serveur");
    await waitFor(() => expect(toasts()).toContain("Modification de ~/.ssh/authorized_keys impossible sur le serveur"));
    await waitFor(() => expect((panel.querySelector(".remote-key-row button") as HTMLButtonElement).disabled).toBe(false));
  });

  it("an empty file reads « Aucune clé autorisée pour ce compte. »", async () => {
    open(vault([key("k1", "Portable")], [ssh("web")]), ["web"], { ssh_key_list_remote: [] });
    expect(await within(dialog()).findByText("Aucune clé autorisée pour ce compte.")).toBeTruthy();
  });

  it("a failed read shows the core's text in red; Actualiser reads again", async () => {
    let fail = true;
    open(vault([key("k1", "Portable")], [ssh("web")]), ["web"], {
      ssh_key_list_remote: () => {
        if (fail) throw "Le serveur n'a pas pu exécuter le script (pas de shell POSIX : serveur Windows ou équipement réseau ?)";
        return [foreign];
      },
    });
    const panel = within(dialog()).getByRole("region", { name: "Clés autorisées sur le serveur" });
    expect((await within(panel).findByRole("alert")).textContent).toBe(
      "Le serveur n'a pas pu exécuter le script (pas de shell POSIX : serveur Windows ou équipement réseau ?)",
    );
    fail = false;
    await userEvent.click(within(panel).getByRole("button", { name: "Actualiser" }));
    await waitFor(() => expect(panel.querySelectorAll(".remote-key-row")).toHaveLength(1));
    expect(within(panel).queryByRole("alert")).toBeNull();
  });
});
