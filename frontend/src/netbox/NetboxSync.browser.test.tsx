import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { deferred, emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { NetboxItem, NetboxSyncReport, VaultPayload } from "../api/types";
import { MainLayout } from "../app/MainLayout";
import { SettingsDialog } from "../settings/SettingsDialog";
import { netboxFeature } from "./index";
import { NetboxSyncDialog } from "./NetboxSyncDialog";
import { NetboxPanel } from "./NetboxPanel";

let shell: FakeShell;

const nb = { url: "https://netbox.lan", token: "abcd", tag: "halvex-remote", insecureTls: false };

function vault(netbox: VaultPayload["settings"]["netbox"] = nb): VaultPayload {
  const v = emptyVault("Labo");
  v.folders = [
    { id: "f1", name: "Lab" },
    { id: "f2", name: "Web", parentId: "f1" },
    { id: "f3", name: "Vide" },
  ] as VaultPayload["folders"];
  v.settings = { ...v.settings, netbox };
  return v;
}

const line = (action: NetboxItem["action"], fields: Partial<NetboxItem> = {}): NetboxItem => ({
  names: ["web", "web-alias"],
  hosts: ["web01"],
  address: "10.1.2.3/24",
  action,
  detail: "Sera créée (masque du préfixe 10.1.0.0/24)",
  ...fields,
});
const preview: NetboxSyncReport = {
  applied: false,
  items: [
    line("create"),
    line("create", { names: ["db"], hosts: ["10.0.0.9"], address: "10.0.0.9/32" }),
    line("update", { names: ["dns"], hosts: ["10.0.0.53"], address: "10.0.0.53/24", detail: "À mettre à jour : description", url: "https://netbox.lan/ipam/ip-addresses/7/" }),
    line("skip", { names: ["console"], hosts: ["COM1"], address: undefined, detail: "Console série : pas d'adresse IP" }),
  ],
  notes: ["L'étiquette « halvex-remote » sera créée dans NetBox."],
};
const applied: NetboxSyncReport = {
  applied: true,
  items: preview.items.map((i) => (i.action === "skip" ? i : { ...i, detail: "Fait", url: "https://netbox.lan/ipam/ip-addresses/9/" })),
  notes: ["Étiquette « halvex-remote » créée dans NetBox."],
};

function openDialog(folderId: string | null, handlers: Parameters<typeof installFakeShell>[0], v = vault()) {
  shell = installFakeShell({ ssh_list_keys: [], ...handlers });
  useAppStore.setState({ locked: false, vault: v, dialog: { kind: "netboxSync", folderId } });
  return render(<NetboxSyncDialog />);
}

const dialog = () => screen.getByRole("dialog");
const chips = () => [...document.querySelectorAll(".netbox-chip")].map((c) => c.textContent);
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
const flip = (sw: Element) => userEvent.click(sw.closest("label")!);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
});

afterEach(() => {
  resetAppStore();
  shell?.uninstall();
});

describe("the export dialog", () => {
  it("previews on opening, applies on request, notifies, and then offers a new preview", async () => {
    openDialog("f1", { netbox_sync: (a) => (a.apply ? applied : preview) });
    expect(dialog().getAttribute("aria-label")).toBe("Synchroniser « Lab » vers NetBox");
    expect(dialog().className).toContain("keys-modal netbox-modal");
    await waitFor(() => expect(chips()).toEqual(["2 à créer", "1 à mettre à jour", "1 ignorée"]));
    expect(shell.callsOf("netbox_sync")).toEqual([{ folderId: "f1", recursive: true, apply: false }]);
    expect(screen.getByText("L'étiquette « halvex-remote » sera créée dans NetBox.")).toBeTruthy();

    const rows = within(screen.getByRole("list", { name: "Lignes du rapport" })).getAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".netbox-item-names")!.textContent)).toEqual(["web · web-alias", "db", "dns", "console"]);
    expect(rows[0].querySelector(".netbox-item-address")!.textContent).toBe("10.1.2.3/24 · web01");
    expect(rows[1].querySelector(".netbox-item-address")!.textContent).toBe("10.0.0.9/32");
    expect(rows[3].querySelector(".netbox-item-address")!.textContent).toBe("COM1");
    expect(rows.map((r) => r.querySelector(".netbox-badge")!.textContent)).toEqual(["Création", "Création", "Mise à jour", "Ignorée"]);
    expect(rows.map((r) => r.className)).toEqual([
      "netbox-item state-done",
      "netbox-item state-done",
      "netbox-item state-running-static",
      "netbox-item state-warn",
    ]);

    shell.handle("open_external_url", () => {
      throw "échec ignoré";
    });
    await userEvent.click(within(rows[2]).getByRole("button", { name: "Ouvrir dans NetBox" }));
    expect(shell.callsOf("open_external_url")).toEqual([{ url: "https://netbox.lan/ipam/ip-addresses/7/" }]);

    await userEvent.click(screen.getByRole("button", { name: "Synchroniser (3)" }));
    await waitFor(() => expect(chips()).toEqual(["2 créées", "1 mise à jour", "1 ignorée"]));
    expect(shell.callsOf("netbox_sync")[1]).toEqual({ folderId: "f1", recursive: true, apply: true });
    expect(toasts()).toEqual(["NetBox : 2 adresses créées, 1 mise à jour"]);
    expect(screen.queryByRole("button", { name: /^Synchroniser/ })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Nouvel aperçu" }));
    await waitFor(() => expect(shell.callsOf("netbox_sync")).toHaveLength(3));
    await waitFor(() => expect(screen.getByRole("button", { name: "Synchroniser (3)" })).toBeTruthy());
  });

  it("turning the sub-folder switch off while the first preview runs shows only the second answer", async () => {
    const first = deferred<NetboxSyncReport>();
    const second = deferred<NetboxSyncReport>();
    openDialog("f1", { netbox_sync: (a) => (a.recursive ? first.promise : second.promise) });
    expect(screen.getByText("Interrogation de NetBox…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Fermer" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Fermer la fenêtre NetBox" }) as HTMLButtonElement).disabled).toBe(true);
    const sw = screen.getByRole("switch", { name: "Inclure les sous-dossiers" }) as HTMLInputElement;
    expect(sw.checked).toBe(true);
    await flip(sw);
    await waitFor(() => expect(shell.callsOf("netbox_sync")[1]).toEqual({ folderId: "f1", recursive: false, apply: false }));
    second.resolve({ applied: false, items: [line("unchanged", { detail: "Déjà à jour" })], notes: [] });
    await waitFor(() => expect(chips()).toEqual(["1 déjà à jour"]));
    first.resolve(preview);
    await new Promise((r) => setTimeout(r, 50));
    expect(chips()).toEqual(["1 déjà à jour"]);
    expect(screen.getByRole("button", { name: "Rien à synchroniser" })).toHaveProperty("disabled", true);
    expect((screen.getByRole("button", { name: "Fermer" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("while applying, the switch and every way to close are held", async () => {
    const applying = deferred<NetboxSyncReport>();
    openDialog("f1", { netbox_sync: (a) => (a.apply ? applying.promise : preview) });
    await userEvent.click(await screen.findByRole("button", { name: "Synchroniser (3)" }));
    expect(screen.getByRole("button", { name: "Synchronisation…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("switch", { name: "Inclure les sous-dossiers" })).toHaveProperty("disabled", true);
    document.querySelector(".modal-overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(useAppStore.getState().dialog).not.toBeNull();
    applying.resolve(applied);
    await waitFor(() => expect(screen.getByRole("button", { name: "Nouvel aperçu" })).toBeTruthy());
  });

  it("a folder without sub-folders and the whole vault show no switch and send recursive true", async () => {
    openDialog("f3", { netbox_sync: { applied: false, items: [], notes: [] } });
    await waitFor(() => expect(chips()).toEqual(["Aucune connexion dans ce dossier"]));
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.getByRole("button", { name: "Rien à synchroniser" })).toHaveProperty("disabled", true);
    shell.uninstall();
    resetAppStore();
    cleanup();
    openDialog(null, { netbox_sync: preview });
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("Synchroniser toute la base vers NetBox");
    await waitFor(() => expect(shell.callsOf("netbox_sync")).toEqual([{ folderId: null, recursive: true, apply: false }]));
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("failures show the core's text or the fallback; an unconfigured NetBox offers only Fermer", async () => {
    openDialog("f3", {
      netbox_sync: (a) => {
        if (a.apply) throw "NetBox ne répond pas (délai dépassé)";
        return preview;
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Synchroniser (3)" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("NetBox ne répond pas (délai dépassé)"));
    expect(toasts()).toEqual([]);
    shell.uninstall();
    resetAppStore();
    cleanup();

    openDialog("f3", { netbox_sync: () => Promise.reject(null) });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Aperçu impossible"));
    shell.uninstall();
    resetAppStore();
    cleanup();

    openDialog("f3", {}, vault(null));
    expect(screen.getByRole("alert").textContent).toBe(
      "NetBox n’est pas configuré : renseignez son adresse et un jeton d’API dans Paramètres → NetBox.",
    );
    expect(within(dialog()).getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "Fermer la fenêtre NetBox",
      "Fermer",
    ]);
    expect(shell.callsOf("netbox_sync")).toEqual([]);
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(useAppStore.getState().dialog).toBeNull();
  });

  it("is the main layout's NetBox dialog once the feature is registered", async () => {
    netboxFeature.register();
    shell = installFakeShell({ ssh_list_keys: [], netbox_sync: preview });
    useAppStore.setState({ locked: false, vault: vault(), dialog: { kind: "netboxSync", folderId: null } });
    render(<MainLayout />);
    await waitFor(() => expect(chips()).toEqual(["2 à créer", "1 à mettre à jour", "1 ignorée"]));
  });
});

describe("the NetBox settings", () => {
  const lastSaved = () => {
    const saves = shell.callsOf("save_vault");
    return (saves[saves.length - 1]?.payload as VaultPayload | undefined)?.settings?.netbox;
  };
  function openPanel(v: VaultPayload, handlers: Parameters<typeof installFakeShell>[0] = {}) {
    shell = installFakeShell({ ssh_list_keys: [], ...handlers });
    useAppStore.setState({ locked: false, vault: v });
    return render(<NetboxPanel />);
  }
  const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
  const token = () => screen.getByLabelText("Jeton d'API NetBox") as HTMLInputElement;

  it("starts from the defaults, saves trimmed values on leaving a field and the switch at once", async () => {
    openPanel(vault(null));
    expect(field("Adresse de NetBox").value).toBe("");
    expect(field("Étiquette NetBox").value).toBe("halvex-remote");
    await userEvent.type(field("Adresse de NetBox"), "  https://nb.lan/  ");
    await userEvent.type(token(), " tok ");
    await userEvent.click(field("Étiquette NetBox"));
    expect(lastSaved()).toEqual({ url: "https://nb.lan/", token: "tok", tag: "halvex-remote", insecureTls: false });
    await flip(screen.getByRole("switch", { name: "Accepter un certificat auto-signé" }));
    expect(lastSaved()).toEqual({ url: "https://nb.lan/", token: "tok", tag: "halvex-remote", insecureTls: true });
    expect(token().type).toBe("password");
    await userEvent.click(screen.getByRole("button", { name: "Afficher le jeton" }));
    expect(token().type).toBe("text");
    expect(screen.getByRole("button", { name: "Masquer le jeton" })).toBeTruthy();
  });

  it("clearing the address and the token removes the settings; a blank token keeps them and blocks the test", async () => {
    openPanel(vault());
    await userEvent.clear(token());
    await userEvent.type(token(), "   ");
    await userEvent.click(field("Étiquette NetBox"));
    expect(lastSaved()).toEqual({ url: "https://netbox.lan", token: "", tag: "halvex-remote", insecureTls: false });
    expect(screen.getByRole("button", { name: "Tester la connexion" })).toHaveProperty("disabled", true);
    await userEvent.clear(field("Adresse de NetBox"));
    await userEvent.click(field("Étiquette NetBox"));
    expect(lastSaved()).toBeNull();
  });

  it("the test sends the trimmed values and shows the version or the core's text", async () => {
    const answer = deferred<string>();
    openPanel(vault({ ...nb, url: " https://netbox.lan ", token: " abcd ", insecureTls: true }), {
      netbox_test: () => answer.promise,
    });
    await userEvent.click(screen.getByRole("button", { name: "Tester la connexion" }));
    expect(screen.getByRole("button", { name: "Test en cours…" })).toHaveProperty("disabled", true);
    expect(shell.callsOf("netbox_test")).toEqual([{ url: "https://netbox.lan", token: "abcd", insecureTls: true }]);
    answer.resolve("4.1.3");
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Connexion réussie — NetBox 4.1.3"));
    expect(screen.getByRole("status").className).toContain("settings-outcome-ok");

    shell.handle("netbox_test", () => {
      throw "NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton";
    });
    await userEvent.click(screen.getByRole("button", { name: "Tester la connexion" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("NetBox refuse l'accès (403 Forbidden) : vérifiez le jeton"));
    expect(screen.getByRole("status").className).toContain("settings-outcome-error");
    shell.handle("netbox_test", () => Promise.reject(null));
    await userEvent.click(screen.getByRole("button", { name: "Tester la connexion" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Échec de la connexion"));
  });

  it("is the settings dialog's NetBox section, between Synchronisation and Halvex Ombix", () => {
    netboxFeature.register();
    shell = installFakeShell({ ssh_list_keys: [], ombix_settings: { inventory: false } });
    useAppStore.setState({ locked: false, vault: vault() });
    render(<SettingsDialog onClose={() => {}} />);
    expect(within(screen.getByRole("dialog", { name: "Paramètres" })).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "Général",
      "Apparence",
      "Sécurité",
      "Synchronisation",
      "NetBox",
      "Halvex Ombix",
    ]);
    expect(within(screen.getByRole("region", { name: "NetBox" })).getByRole("button", { name: "Tester la connexion" })).toBeTruthy();
  });
});
