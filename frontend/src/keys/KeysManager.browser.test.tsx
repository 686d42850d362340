import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { deferred, emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, subscribeStoreToSync, useAppStore } from "../store/appStore";
import type { VaultPayload, VaultSshKey } from "../api/types";
import { MainLayout } from "../app/MainLayout";
import { keysFeature } from "./index";
import { KeysManager } from "./KeysManager";

let shell: FakeShell;
let revision = 1;
const at = "2026-01-01T00:00:00.000Z";

function key(id: string, name: string, algorithm = "ssh-ed25519"): VaultSshKey {
  return {
    id,
    name,
    algorithm,
    publicKey: `${algorithm} AAAAC3NzaC1lZDI1NTE5AAAAI${id} halvex-remote`,
    fingerprint: `SHA256:${id}fFjzT0Kx3iVJtR4bS0n5p1dYwUa9cLhEeGfA8k`,
    comment: "halvex-remote",
    privateKey: "",
    createdAt: at,
    modifiedAt: at,
  };
}

function vault(keys: VaultSshKey[] = []): VaultPayload {
  const v = emptyVault("Labo");
  v.sshKeys = keys;
  v.connections = [
    newConnection({ id: "web", name: "web", host: "web.lan", protocol: "ssh", username: "root", authMethod: "key", keyId: "k1" }),
    newConnection({ id: "db", name: "db", host: "db.lan", protocol: "ssh", username: "root", authMethod: "key", keyId: "k1" }),
    newConnection({ id: "mail", name: "mail", host: "mail.lan", protocol: "ssh", username: "root" }),
  ];
  return v;
}

/** What the core does after storing a key: the new vault on "sync://event". */
function applyWith(k: VaultSshKey) {
  const v = structuredClone(useAppStore.getState().vault!);
  v.sshKeys = [...(v.sshKeys ?? []), k];
  revision += 1;
  shell.emit("sync://event", { kind: "applied", vault: v, revision });
}

function open(v: VaultPayload, handlers: Parameters<typeof installFakeShell>[0] = {}) {
  shell = installFakeShell({ ssh_list_keys: [], ...handlers });
  subscribeStoreToSync();
  useAppStore.setState({ locked: false, vault: v, vaultRevision: revision });
  return render(<KeysManager onClose={() => useAppStore.getState().setKeysManagerOpen(false)} />);
}

const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
const lastSaved = () => {
  const saves = shell.callsOf("save_vault");
  return saves[saves.length - 1]?.payload as VaultPayload | undefined;
};
const rowOf = (name: string) => screen.getByText(name, { selector: ".key-row-name" }).closest("li")!;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  revision = 1;
});

afterEach(() => {
  resetAppStore();
  shell?.uninstall();
});

describe("the manager opens from the sidebar and shows the vault's keys", () => {
  it("the sidebar's key button opens it; Fermer and the overlay close it", async () => {
    keysFeature.register();
    shell = installFakeShell({ ssh_list_keys: [] });
    useAppStore.setState({ locked: false, vault: vault([key("k1", "Portable")]) });
    render(<MainLayout />);
    await userEvent.click(screen.getByRole("button", { name: "Clés SSH" }));
    const dialog = screen.getByRole("dialog", { name: "Clés SSH" });
    expect(within(dialog).getByText("Portable")).toBeTruthy();
    // A vault with keys opens on the list alone.
    expect(within(dialog).queryByRole("form")).toBeNull();
    await userEvent.click(within(dialog).getAllByRole("button", { name: "Fermer" })[1]);
    expect(screen.queryByRole("dialog", { name: "Clés SSH" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Clés SSH" }));
    document.querySelector(".modal-overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Clés SSH" })).toBeNull());
  });

  it("each row reads type, short fingerprint and how many records use it, the full fingerprint as tooltip", () => {
    open(vault([key("k1", "Portable"), key("k2", "Vieux switch", "ssh-rsa")]));
    const detail = within(rowOf("Portable")).getByText(/Ed25519/);
    expect(detail.textContent).toBe("Ed25519 · SHA256:k1fFjzT0Kx3i… · 2 connexions");
    expect(detail.getAttribute("title")).toBe(key("k1", "").fingerprint);
    expect(within(rowOf("Vieux switch")).getByText(/RSA/).textContent).toBe("RSA · SHA256:k2fFjzT0Kx3i…");
  });

  it("the toolbar keeps at most one form open and highlights its button", async () => {
    open(vault([key("k1", "Portable")]));
    const gen = screen.getByRole("button", { name: "Nouvelle clé" });
    const imp = screen.getByRole("button", { name: "Importer une clé existante" });
    await userEvent.click(gen);
    expect(screen.getByRole("form", { name: "Nouvelle clé" })).toBeTruthy();
    expect(gen.getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(imp);
    expect(screen.queryByRole("form", { name: "Nouvelle clé" })).toBeNull();
    expect(screen.getByRole("form", { name: "Importer une clé existante" })).toBeTruthy();
    expect(gen.getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(imp);
    expect(screen.queryByRole("form")).toBeNull();
  });
});

describe("generating a key", () => {
  it("an empty vault opens on the generate form; RSA with no name sends « Clé RSA » and shows the new key", async () => {
    const answer = deferred<VaultSshKey>();
    open(vault(), { ssh_key_generate: () => answer.promise });
    expect(screen.getByText("Aucune clé dans le coffre pour l'instant.")).toBeTruthy();
    const form = screen.getByRole("form", { name: "Nouvelle clé" });
    const name = within(form).getByLabelText("Nom") as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    expect(name.placeholder).toBe("Clé Ed25519");
    expect((within(form).getByLabelText("Commentaire") as HTMLInputElement).value).toBe("halvex-remote");
    await userEvent.click(within(form).getByRole("button", { name: "RSA 4096" }));
    expect(name.placeholder).toBe("Clé RSA");
    expect(within(form).getByText("Pour les vieux équipements (switchs, iDRAC/iLO, ESXi) qui refusent Ed25519.")).toBeTruthy();

    await userEvent.click(within(form).getByRole("button", { name: "Générer la clé" }));
    expect(shell.callsOf("ssh_key_generate")).toEqual([{ name: "Clé RSA", kind: "rsa", comment: "halvex-remote" }]);
    const busy = within(form).getByRole("button", { name: "Génération (quelques secondes)…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect((within(form).getByRole("button", { name: "Annuler" }) as HTMLButtonElement).disabled).toBe(true);

    const made = key("n1", "Clé RSA", "ssh-rsa");
    applyWith(made);
    answer.resolve(made);
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
    expect(toasts()).toContain("Clé « Clé RSA » créée dans le coffre");
    expect(rowOf("Clé RSA")).toBeTruthy();
    // The core stored the key: the front end saves nothing for it.
    expect(shell.callsOf("save_vault")).toEqual([]);
  });

  it("a failure shows the core's text under the form and enables the buttons again", async () => {
    open(vault(), {
      ssh_key_generate: () => {
        throw "la base est verrouillée";
      },
    });
    const form = screen.getByRole("form", { name: "Nouvelle clé" });
    await userEvent.type(within(form).getByLabelText("Nom"), "Poste");
    await userEvent.click(within(form).getByRole("button", { name: "Générer la clé" }));
    expect((await within(form).findByRole("alert")).textContent).toBe("la base est verrouillée");
    expect(shell.callsOf("ssh_key_generate")[0]).toEqual({ name: "Poste", kind: "ed25519", comment: "halvex-remote" });
    expect((within(form).getByRole("button", { name: "Générer la clé" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("importing a key", () => {
  const files = [
    { name: "id_ed25519", path: "/root/.ssh/id_ed25519", keyType: "ssh-ed25519", fingerprint: "SHA256:a", comment: "", encrypted: false },
    { name: "id_rsa", path: "/root/.ssh/id_rsa", fingerprint: "SHA256:b", comment: "", encrypted: true },
  ];

  it("lists ~/.ssh, disables the passphrase of a plain file, and imports with what was typed", async () => {
    open(vault([key("k1", "Portable")]), {
      ssh_list_keys: files,
      ssh_key_import: () => {
        const k = key("i1", "id_ed25519");
        applyWith(k);
        return k;
      },
    });
    await userEvent.click(screen.getByRole("button", { name: "Importer une clé existante" }));
    const form = screen.getByRole("form", { name: "Importer une clé existante" });
    const select = within(form).getByLabelText("Clé privée") as HTMLSelectElement;
    await waitFor(() => expect(select.options.length).toBe(3));
    expect([...select.options].map((o) => o.textContent)).toEqual(["— Choisir dans ~/.ssh —", "id_ed25519 · ssh-ed25519", "id_rsa · chiffrée"]);
    const importBtn = within(form).getByRole("button", { name: "Importer" }) as HTMLButtonElement;
    expect(importBtn.disabled).toBe(true);

    await userEvent.selectOptions(select, "/root/.ssh/id_rsa");
    const pass = within(form).getByLabelText("Phrase de passe") as HTMLInputElement;
    expect(pass.disabled).toBe(false);
    await userEvent.type(pass, "secret");
    await userEvent.selectOptions(select, "/root/.ssh/id_ed25519");
    const none = within(form).getByLabelText("Phrase de passe (aucune)") as HTMLInputElement;
    expect(none.disabled).toBe(true);
    expect((within(form).getByLabelText("Nom dans le coffre") as HTMLInputElement).placeholder).toBe("id_ed25519");
    // Only inside the desktop shell, which the fake shell is.
    expect(within(form).getByRole("button", { name: "Parcourir…" })).toBeTruthy();

    await userEvent.click(importBtn);
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
    expect(shell.callsOf("ssh_key_import")).toEqual([{ path: "/root/.ssh/id_ed25519", passphrase: "", name: "" }]);
    expect(toasts()).toContain("Clé « id_ed25519 » importée dans le coffre");
    expect(rowOf("id_ed25519")).toBeTruthy();
  });

  it("a file picked with the system dialog gets its own option; a refused key shows the core's text", async () => {
    open(vault([key("k1", "Portable")]), {
      ssh_list_keys: () => {
        throw "dossier ~/.ssh illisible";
      },
      "plugin:dialog|open": "/media/usb/cle",
      ssh_key_import: () => {
        throw "Clé illisible ou phrase de passe incorrecte";
      },
    });
    await userEvent.click(screen.getByRole("button", { name: "Importer une clé existante" }));
    const form = screen.getByRole("form", { name: "Importer une clé existante" });
    await userEvent.click(within(form).getByRole("button", { name: "Parcourir…" }));
    const select = within(form).getByLabelText("Clé privée") as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("/media/usb/cle"));
    expect(shell.callsOf("plugin:dialog|open")[0]).toEqual({ options: { multiple: false, title: "Choisir une clé privée" } });
    await userEvent.type(within(form).getByLabelText("Phrase de passe"), "mauvaise");
    await userEvent.type(within(form).getByLabelText("Nom dans le coffre"), "USB");
    await userEvent.click(within(form).getByRole("button", { name: "Importer" }));
    expect((await within(form).findByRole("alert")).textContent).toBe("Clé illisible ou phrase de passe incorrecte");
    expect(shell.callsOf("ssh_key_import")).toEqual([{ path: "/media/usb/cle", passphrase: "mauvaise", name: "USB" }]);
  });
});

describe("row actions", () => {
  it("copy puts the public key on the clipboard; export names the written file", async () => {
    open(vault([key("k1", "Portable")]), { clipboard_write_text: null, ssh_key_export: "/root/.ssh/halvex_portable" });
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Copier la clé publique" }));
    await waitFor(() => expect(toasts()).toContain("Clé publique « Portable » copiée"));
    expect(shell.callsOf("clipboard_write_text")).toEqual([{ text: key("k1", "").publicKey }]);
    const exp = within(rowOf("Portable")).getByRole("button", { name: "Exporter" });
    expect(exp.getAttribute("title")).toBe("Écrit la clé dans ~/.ssh (pour git, VS Code…)");
    await userEvent.click(exp);
    await waitFor(() => expect(toasts()).toContain("Clé exportée : /root/.ssh/halvex_portable"));
    expect(shell.callsOf("ssh_key_export")).toEqual([{ keyId: "k1" }]);
  });

  it.each([
    ["the core's text", "Trop de fichiers portant ce nom dans ~/.ssh", "Trop de fichiers portant ce nom dans ~/.ssh"],
    ["the fallback without one", {}, "Export impossible"],
  ])("an export failure shows %s", async (_, rejection, text) => {
    open(vault([key("k1", "Portable")]), {
      ssh_key_export: () => {
        throw rejection;
      },
    });
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Exporter" }));
    await waitFor(() => expect(toasts()).toContain(text));
  });

  it("renaming: Enter saves the trimmed name, Escape keeps the old one, blanks keep it too", async () => {
    open(vault([key("k1", "Portable")]));
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Renommer" }));
    let field = screen.getByRole("textbox", { name: "Nouveau nom" });
    expect(document.activeElement).toBe(field);
    await userEvent.keyboard("{Control>}a{/Control}Autre{Escape}");
    expect(screen.queryByRole("textbox", { name: "Nouveau nom" })).toBeNull();
    expect(shell.callsOf("save_vault")).toEqual([]);

    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Renommer" }));
    await userEvent.keyboard("{Control>}a{/Control}   {Enter}");
    expect(shell.callsOf("save_vault")).toEqual([]);
    expect(rowOf("Portable")).toBeTruthy();

    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Renommer" }));
    field = screen.getByRole("textbox", { name: "Nouveau nom" });
    await userEvent.keyboard("{Control>}a{/Control}  Poste fixe {Enter}");
    await waitFor(() => expect(rowOf("Poste fixe")).toBeTruthy());
    expect(shell.callsOf("save_vault")).toHaveLength(1);
    expect(lastSaved()?.sshKeys?.[0].name).toBe("Poste fixe");
  });

  it("leaving the rename field renames too", async () => {
    open(vault([key("k1", "Portable")]));
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Renommer" }));
    await userEvent.keyboard("{Control>}a{/Control}Bureau");
    await userEvent.click(screen.getByRole("heading", { name: "Clés SSH" }));
    await waitFor(() => expect(rowOf("Bureau")).toBeTruthy());
    expect(shell.callsOf("save_vault")).toHaveLength(1);
  });

  it("deleting a key used by two records names both; confirmed, both go back to their password", async () => {
    open(vault([key("k1", "Portable"), key("k2", "Autre")]));
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Supprimer du coffre" }));
    const confirm = screen.getByRole("dialog", { name: "Supprimer « Portable » ?" });
    expect(within(confirm).getByText(/La clé est retirée du coffre/).textContent).toBe(
      "La clé est retirée du coffre sur tous vos appareils, sans annulation possible. Elle reste autorisée sur les serveurs où elle a été déployée : retirez-la d’abord depuis « Déployer une clé » si besoin. 2 connexions l'utilisent et repassera en mot de passe : web, db.",
    );
    await userEvent.click(within(confirm).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(screen.queryByText("Portable")).toBeNull());
    expect(toasts()).toContain("Clé « Portable » supprimée");
    const saved = lastSaved()!;
    expect(saved.sshKeys?.map((k) => k.id)).toEqual(["k2"]);
    for (const id of ["web", "db"]) {
      const c = saved.connections.find((x) => x.id === id)!;
      expect(c.authMethod).toBeUndefined();
      expect(c.keyId).toBeUndefined();
    }
  });

  it("cancelling the deletion keeps the key", async () => {
    open(vault([key("k1", "Portable")]));
    await userEvent.click(within(rowOf("Portable")).getByRole("button", { name: "Supprimer du coffre" }));
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(rowOf("Portable")).toBeTruthy();
    expect(shell.callsOf("save_vault")).toEqual([]);
  });
});
