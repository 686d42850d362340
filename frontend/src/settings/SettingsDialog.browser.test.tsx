import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, subscribeStoreToSync, useAppStore } from "../store/appStore";
import type { VaultPayload } from "../api/types";
import { Sidebar } from "../library/Sidebar";
import { useResolvedTheme } from "../theme/themeResolution";
import { settingsPanels } from "../app/settingsPanels";
import { settingsFeature } from "./index";
import { SettingsDialog } from "./SettingsDialog";

let shell: FakeShell;

function vault(settings: Partial<VaultPayload["settings"]> = {}): VaultPayload {
  const v = emptyVault("Labo");
  v.settings = { autoLockMinutes: 10, theme: "dark", ...settings } as VaultPayload["settings"];
  return v;
}

function open(v: VaultPayload, handlers: Parameters<typeof installFakeShell>[0] = {}) {
  shell = installFakeShell({ ssh_list_keys: [], ombix_settings: { inventory: false }, ...handlers });
  subscribeStoreToSync();
  useAppStore.setState({ locked: false, vault: v, vaultPath: "/home/anne/labo.hzv" });
  return render(<SettingsDialog onClose={() => {}} />);
}

const lastSaved = () => {
  const saves = shell.callsOf("save_vault");
  return (saves[saves.length - 1]?.payload as VaultPayload | undefined)?.settings;
};
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
// The switch's track covers its input: a user clicks the track.
const flip = (sw: Element) => userEvent.click(sw.closest("label")!);
const section = (name: string) => screen.getByRole("region", { name });

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  window.localStorage.clear();
});

afterEach(() => {
  resetAppStore();
  shell?.uninstall();
  window.localStorage.clear();
});

describe("the dialog opens from the sidebar and closes three ways", () => {
  it("the footer's settings button opens every section; the close button, Fermer and the overlay close it", async () => {
    settingsFeature.register();
    shell = installFakeShell({ ssh_list_keys: [], ombix_settings: { inventory: false } });
    useAppStore.setState({ locked: false, vault: vault() });
    render(<Sidebar />);
    const openIt = async () => {
      await userEvent.click(screen.getAllByRole("button", { name: "Paramètres" })[0]);
      return screen.getByRole("dialog", { name: "Paramètres" });
    };
    const dialog = await openIt();
    expect(within(dialog).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "Général",
      "Apparence",
      "Sécurité",
      "Synchronisation",
      "Halvex Ombix",
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Fermer les paramètres" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await openIt();
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await openIt();
    const overlay = document.querySelector(".modal-overlay")!;
    overlay.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("sections that other features register come at their place: NetBox before the agent's", async () => {
    settingsPanels.register("netbox", () => <p>panneau NetBox</p>);
    settingsPanels.register("ombix", () => <p>panneau Ombix</p>);
    try {
      open(vault());
      const headings = screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
      expect(headings.slice(3)).toEqual(["Synchronisation", "NetBox", "Halvex Ombix"]);
      expect(within(section("NetBox")).getByText("panneau NetBox")).toBeTruthy();
      expect(within(section("Halvex Ombix")).getByText("panneau Ombix")).toBeTruthy();
    } finally {
      settingsPanels.register("netbox", undefined);
      settingsPanels.register("ombix", undefined);
    }
  });
});

describe("general and appearance controls write the vault settings", () => {
  it("a vault without theme shows Système; Sombre saves the vault and is remembered for the unlock screen", async () => {
    const v = vault();
    delete (v.settings as Partial<VaultPayload["settings"]>).theme;
    open(v);
    const mode = screen.getByRole("group", { name: "Mode d'affichage" });
    expect(within(mode).getByRole("button", { name: "Système" }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(within(mode).getByRole("button", { name: "Sombre" }));
    expect(lastSaved()?.theme).toBe("dark");
    await waitFor(() => expect(within(mode).getByRole("button", { name: "Sombre" }).getAttribute("aria-pressed")).toBe("true"));
  });

  it("the effective theme follows the choice at once and the vault's theme is remembered", async () => {
    const v = vault();
    delete (v.settings as Partial<VaultPayload["settings"]>).theme;
    function ThemeProbe() {
      return <output data-testid="theme">{useResolvedTheme()}</output>;
    }
    shell = installFakeShell({ ssh_list_keys: [], ombix_settings: { inventory: false } });
    window.localStorage.setItem("halvex-remote.theme", "light");
    useAppStore.setState({ locked: false, vault: v });
    render(
      <>
        <ThemeProbe />
        <SettingsDialog onClose={() => {}} />
      </>,
    );
    const system = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
    expect(screen.getByTestId("theme").textContent).toBe(system);
    const mode = screen.getByRole("group", { name: "Mode d'affichage" });
    await userEvent.click(within(mode).getByRole("button", { name: "Clair" }));
    await waitFor(() => expect(screen.getByTestId("theme").textContent).toBe("light"));
    await userEvent.click(within(mode).getByRole("button", { name: "Sombre" }));
    await waitFor(() => expect(screen.getByTestId("theme").textContent).toBe("dark"));
    expect(window.localStorage.getItem("halvex-remote.theme")).toBe("dark");
  });

  it("lock delay, list order and reconnection each save their value", async () => {
    open(vault());
    await userEvent.selectOptions(screen.getByLabelText("Verrouillage automatique"), "30 minutes");
    expect(lastSaved()?.autoLockMinutes).toBe(30);
    await userEvent.selectOptions(screen.getByLabelText("Ordre des connexions"), "Ordre alphabétique");
    expect(lastSaved()?.connectionSort).toBe("name");
    const reconnect = screen.getByRole("switch", { name: "Activer la reconnexion automatique" }) as HTMLInputElement;
    expect(reconnect.checked).toBe(true);
    await flip(reconnect);
    expect(lastSaved()?.autoReconnect).toBe(false);
  });

  it("the nano switch writes its local key and shows the layout only while on", async () => {
    open(vault());
    expect(screen.getByLabelText("Disposition")).toBeTruthy();
    await userEvent.selectOptions(screen.getByLabelText("Disposition"), "Plein écran (terminal masqué)");
    expect(window.localStorage.getItem("halvex-remote.integrated-editor-layout")).toBe("full");
    await flip(screen.getByRole("switch", { name: "Ouvrir nano dans l'éditeur intégré" }));
    expect(window.localStorage.getItem("halvex-remote.integrated-editor")).toBe("off");
    expect(screen.queryByLabelText("Disposition")).toBeNull();
    expect(shell.callsOf("save_vault")).toHaveLength(0);
  });

  it("the font stepper stops at 24 and at 9, and Par défaut shows only away from 13", async () => {
    open(vault({ terminalFontSize: 23 }));
    expect(screen.getByText("Par défaut")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Agrandir le texte" }));
    expect(lastSaved()?.terminalFontSize).toBe(24);
    expect(screen.getByText("24 px")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Agrandir le texte" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByText("Par défaut"));
    expect(lastSaved()?.terminalFontSize).toBe(13);
    expect(screen.queryByText("Par défaut")).toBeNull();
    useAppStore.getState().setTerminalFontSize(9);
    await waitFor(() => expect((screen.getByRole("button", { name: "Réduire le texte" }) as HTMLButtonElement).disabled).toBe(true));
  });
});

describe("security", () => {
  it("the quick unlock panel hides when the platform is not supported", async () => {
    open(vault());
    await waitFor(() => expect(shell.callsOf("biometric_status")).toEqual([{ path: "/home/anne/labo.hzv" }]));
    expect(screen.queryByRole("switch", { name: /déverrouillage/ })).toBeNull();
  });

  it("enrolling and disabling go through the core and notify", async () => {
    open(vault(), { biometric_status: { supported: true, enrolled: false, method: "windowsHello" }, biometric_enroll: null, biometric_disable: null });
    const sw = (await screen.findByRole("switch", { name: "Activer le déverrouillage Windows Hello" })) as HTMLInputElement;
    await flip(sw);
    await waitFor(() => expect(sw.checked).toBe(true));
    expect(toasts()).toContain("Déverrouillage Windows Hello activé");
    await flip(sw);
    await waitFor(() => expect(sw.checked).toBe(false));
    expect(shell.callsOf("biometric_disable")).toEqual([{ path: "/home/anne/labo.hzv" }]);
    expect(toasts()).toContain("Déverrouillage Windows Hello désactivé");
  });

  it("a failed enrolment shows its text under the row", async () => {
    open(vault(), {
      biometric_status: { supported: true, enrolled: false, method: "touchId" },
      biometric_enroll: () => {
        throw "Windows Hello a refusé";
      },
    });
    await flip(await screen.findByRole("switch", { name: "Activer le déverrouillage Touch ID" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Windows Hello a refusé");
  });

  it("a three-character password and a wrong confirmation are refused before any call", async () => {
    open(vault());
    await userEvent.click(screen.getByRole("button", { name: "Changer le mot de passe maître…" }));
    const dialog = screen.getByRole("dialog", { name: "Changer le mot de passe maître" });
    expect(document.activeElement).toBe(within(dialog).getByLabelText("Mot de passe actuel"));
    const submit = within(dialog).getByRole("button", { name: "Changer" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    await userEvent.type(within(dialog).getByLabelText("Mot de passe actuel"), "ancien");
    await userEvent.type(within(dialog).getByLabelText("Nouveau mot de passe"), "abc");
    await userEvent.type(within(dialog).getByLabelText("Confirmer le nouveau mot de passe"), "abc");
    await userEvent.click(submit);
    expect(within(dialog).getByRole("alert").textContent).toBe("Le nouveau mot de passe doit contenir au moins 4 caractères");
    await userEvent.type(within(dialog).getByLabelText("Nouveau mot de passe"), "d");
    await userEvent.click(submit);
    expect(within(dialog).getByRole("alert").textContent).toBe("Les mots de passe ne correspondent pas");
    expect(shell.callsOf("change_master_password")).toHaveLength(0);
  });

  it("a refused change shows the core's text and keeps the form", async () => {
    open(vault(), {
      change_master_password: () => {
        throw "Mot de passe actuel incorrect";
      },
    });
    await userEvent.click(screen.getByRole("button", { name: "Changer le mot de passe maître…" }));
    const dialog = screen.getByRole("dialog", { name: "Changer le mot de passe maître" });
    await userEvent.type(within(dialog).getByLabelText("Mot de passe actuel"), "faux");
    await userEvent.type(within(dialog).getByLabelText("Nouveau mot de passe"), "nouveau");
    await userEvent.type(within(dialog).getByLabelText("Confirmer le nouveau mot de passe"), "nouveau");
    await userEvent.click(within(dialog).getByRole("button", { name: "Changer" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Mot de passe actuel incorrect");
    expect((within(dialog).getByRole("button", { name: "Changer" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a change that drops the enrolment asks to re-enable it and the switch reads off", async () => {
    let enrolled = true;
    open(vault(), {
      biometric_status: () => ({ supported: true, enrolled, method: "windowsHello" }),
      change_master_password: () => {
        enrolled = false;
        return true;
      },
    });
    const sw = (await screen.findByRole("switch", { name: "Activer le déverrouillage Windows Hello" })) as HTMLInputElement;
    await waitFor(() => expect(sw.checked).toBe(true));
    await userEvent.click(screen.getByRole("button", { name: "Changer le mot de passe maître…" }));
    const dialog = screen.getByRole("dialog", { name: "Changer le mot de passe maître" });
    await userEvent.type(within(dialog).getByLabelText("Mot de passe actuel"), "ancien");
    await userEvent.type(within(dialog).getByLabelText("Nouveau mot de passe"), "nouveau");
    await userEvent.type(within(dialog).getByLabelText("Confirmer le nouveau mot de passe"), "nouveau");
    await userEvent.click(within(dialog).getByRole("button", { name: "Changer" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Changer le mot de passe maître" })).toBeNull());
    expect(shell.callsOf("change_master_password")).toEqual([{ currentPassword: "ancien", newPassword: "nouveau" }]);
    expect(toasts()).toContain("Mot de passe maître modifié — réactivez le déverrouillage biométrique");
    await waitFor(() =>
      expect((screen.getByRole("switch", { name: "Activer le déverrouillage Windows Hello" }) as HTMLInputElement).checked).toBe(false),
    );
  });
});

describe("synchronisation", () => {
  it("edits while sync is off save nothing; the switch saves all three fields with vaultId default", async () => {
    open(vault());
    const sync = section("Synchronisation");
    await userEvent.type(within(sync).getByLabelText("Adresse du serveur"), " https://sync.labo.test/ ");
    await userEvent.type(within(sync).getByLabelText("Utilisateur"), "anne");
    await userEvent.type(within(sync).getByLabelText("Mot de passe"), "s3cret ");
    await userEvent.click(within(sync).getByLabelText("Adresse du serveur"));
    await userEvent.click(within(sync).getByLabelText("Utilisateur"));
    expect(shell.callsOf("save_vault")).toHaveLength(0);
    await flip(within(sync).getByRole("switch", { name: "Activer la synchronisation" }));
    expect(lastSaved()?.sync).toEqual({
      enabled: true,
      url: "https://sync.labo.test/",
      username: "anne",
      vaultId: "default",
      password: "s3cret ",
    });
  });

  it("while sync is on, leaving a field saves it", async () => {
    open(vault({ sync: { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" } }));
    const user = within(section("Synchronisation")).getByLabelText("Utilisateur");
    await userEvent.clear(user);
    await userEvent.type(user, "bruno");
    await userEvent.click(within(section("Synchronisation")).getByLabelText("Adresse du serveur"));
    expect(lastSaved()?.sync).toMatchObject({ enabled: true, url: "https://a.test", username: "bruno", password: "p" });
  });

  it("Tester la connexion shows success, the core's refusal, and the generic text for an empty failure", async () => {
    let answer: () => unknown = () => null;
    open(vault(), { sync_test: () => answer() });
    const sync = section("Synchronisation");
    const testButton = () => within(sync).getByRole("button", { name: /Tester la connexion|Test en cours…/ }) as HTMLButtonElement;
    expect(testButton().disabled).toBe(true);
    await userEvent.type(within(sync).getByLabelText("Adresse du serveur"), "https://sync.labo.test");
    await userEvent.type(within(sync).getByLabelText("Utilisateur"), "anne");
    await userEvent.click(testButton());
    expect((await within(sync).findByText("Connexion réussie")).className).toContain("settings-outcome-ok");
    expect(shell.callsOf("sync_test")).toEqual([{ url: "https://sync.labo.test", username: "anne", password: "" }]);
    answer = () => {
      throw "Identifiants refusés";
    };
    await userEvent.click(testButton());
    expect((await within(sync).findByText("Identifiants refusés")).className).toContain("settings-outcome-error");
    answer = () => {
      throw "";
    };
    await userEvent.click(testButton());
    expect(await within(sync).findByText("Échec de la connexion")).toBeTruthy();
  });

  it("the status line follows sync_status and the sync events", async () => {
    open(vault({ sync: { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" } }), {
      sync_status: { enabled: true, connected: false, lastError: "Serveur injoignable" },
    });
    const line = () => screen.getByTestId("settings-sync-state");
    await waitFor(() => expect(line().textContent).toBe("Hors ligne — Serveur injoignable"));
    expect(line().className).toContain("sync-warn");
    shell.emit("sync://event", { kind: "status", enabled: true, connected: true });
    await waitFor(() => expect(line().textContent).toBe("Synchronisé"));
    expect(line().className).toContain("sync-ok");
  });

  it("Synchroniser maintenant runs one cycle, and is offered only while sync is on", async () => {
    open(vault({ sync: { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" } }), { sync_now: null });
    const button = within(section("Synchronisation")).getByRole("button", { name: "Synchroniser maintenant" }) as HTMLButtonElement;
    await userEvent.click(button);
    await waitFor(() => expect(shell.callsOf("sync_now")).toHaveLength(1));
    await flip(within(section("Synchronisation")).getByRole("switch", { name: "Activer la synchronisation" }));
    await waitFor(() => expect(button.disabled).toBe(true));
  });
});

describe("the agent panel", () => {
  it("with sync off, the switch and the button are disabled and the status asks to enable sync", async () => {
    open(vault());
    const panel = section("Halvex Ombix");
    expect(within(panel).getByText("Activez la synchronisation : Ombix passe par votre serveur Halvex.")).toBeTruthy();
    expect((within(panel).getByRole("switch", { name: "Envoyer l'inventaire à Ombix" }) as HTMLInputElement).disabled).toBe(true);
    expect((within(panel).getByRole("button", { name: "Envoyer maintenant" }) as HTMLButtonElement).disabled).toBe(true);
    expect(shell.callsOf("ombix_request")).toHaveLength(0);
  });

  it("with sync on, it shows the server's reachability, switches the inventory and pushes it", async () => {
    open(vault({ sync: { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" } }), {
      ombix_request: { ok: true },
      ombix_set_inventory: ({ enabled }) => (enabled ? 4 : 0),
      ombix_push_inventory: 5,
    });
    const panel = section("Halvex Ombix");
    expect(await within(panel).findByText("Ombix joignable via le serveur Halvex")).toBeTruthy();
    expect(shell.callsOf("ombix_request")).toEqual([{ method: "GET", path: "/status", body: null }]);
    const push = within(panel).getByRole("button", { name: "Envoyer maintenant" }) as HTMLButtonElement;
    expect(push.title).toBe("Activez d’abord l’envoi de l’inventaire");
    await flip(within(panel).getByRole("switch", { name: "Envoyer l'inventaire à Ombix" }));
    await waitFor(() => expect(toasts()).toContain("Inventaire envoyé à Ombix (4 connexions)."));
    await waitFor(() => expect(push.disabled).toBe(false));
    await userEvent.click(push);
    await waitFor(() => expect(toasts()).toContain("Inventaire envoyé à Ombix (5 connexions)."));
    await flip(within(panel).getByRole("switch", { name: "Envoyer l'inventaire à Ombix" }));
    await waitFor(() => expect(toasts()).toContain("Inventaire Ombix désactivé sur cet appareil."));
  });

  it("an unreachable agent server shows the core's text; a failed push notifies its text", async () => {
    open(vault({ sync: { enabled: true, url: "https://a.test", username: "anne", vaultId: "default", password: "p" } }), {
      ombix_settings: { inventory: true },
      ombix_request: () => {
        throw "Ombix : HTTP 502";
      },
      ombix_push_inventory: () => {
        throw "";
      },
    });
    const panel = section("Halvex Ombix");
    expect((await within(panel).findByText("Ombix : HTTP 502")).className).toContain("settings-outcome-warn");
    const push = within(panel).getByRole("button", { name: "Envoyer maintenant" }) as HTMLButtonElement;
    await waitFor(() => expect(push.disabled).toBe(false));
    await userEvent.click(push);
    await waitFor(() => expect(toasts()).toContain("Échec de l'envoi à Ombix"));
  });
});
