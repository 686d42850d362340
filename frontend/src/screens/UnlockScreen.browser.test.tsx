import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/fonts.css";
import "../theme/theme.css";
import { RootView } from "../app/RootView";
import { resetAppStore, useAppStore } from "../store/appStore";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";

const WRONG = "mot de passe maître invalide ou données corrompues";
let shell: FakeShell;

function coreWithVault(path: string, password: string) {
  return (args: Record<string, unknown>) => {
    if (args.path !== path) throw "lecture impossible : fichier absent";
    if (args.password !== password) throw WRONG;
    return emptyVault("prod");
  };
}

beforeEach(() => {
  resetAppStore();
  document.documentElement.setAttribute("data-app", "remote");
});
afterEach(() => shell.uninstall());

const passwordField = () => screen.getByLabelText("Mot de passe maître") as HTMLInputElement;
const unlockButton = () => screen.getByRole("button", { name: "Déverrouiller" }) as HTMLButtonElement;

describe("unlock screen", () => {
  it("offers the last vault, refuses a wrong password with its text, then unlocks", async () => {
    shell = installFakeShell({
      get_vault_startup: { path: "/home/ana/coffres/prod.hxv", exists: true },
      unlock_vault: coreWithVault("/home/ana/coffres/prod.hxv", "juste"),
    });
    render(<RootView />);
    expect(await screen.findByText("prod.hxv")).toBeTruthy();
    expect(screen.getByTitle("/home/ana/coffres/prod.hxv")).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(passwordField()));
    expect(passwordField().placeholder).toBe("••••••••••••");
    expect(unlockButton().disabled).toBe(true);

    await userEvent.type(passwordField(), "faux");
    expect(unlockButton().disabled).toBe(false);
    await userEvent.keyboard("{Enter}");
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Mot de passe incorrect");
    expect(passwordField().value).toBe("faux");
    expect(passwordField().classList.contains("input-error")).toBe(true);
    // The error border is the critical colour.
    expect(getComputedStyle(passwordField()).borderTopColor).toBe(getComputedStyle(alert).color);

    await userEvent.fill(passwordField(), "juste");
    await userEvent.click(unlockButton());
    expect(await screen.findByLabelText("Recherche globale")).toBeTruthy();
    expect(useAppStore.getState().vaultPath).toBe("/home/ana/coffres/prod.hxv");
    expect(shell.callsOf("unlock_vault").map((a) => a.password)).toEqual(["faux", "juste"]);
  });

  it("shows the core's own text when the failure is not a wrong password", async () => {
    shell = installFakeShell({
      get_vault_startup: { path: "/v/old.hxv", exists: true },
      unlock_vault: () => {
        throw "fichier tronqué ou corrompu";
      },
    });
    render(<RootView />);
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "x{Enter}");
    expect((await screen.findByRole("alert")).textContent).toBe("fichier tronqué ou corrompu");
  });

  it.each([
    [{ path: "/v/gone.hxv", exists: false }, "La dernière base est introuvable. Ouvrez une base existante ou créez-en une."],
    [{ path: null, exists: false }, "Aucune base récente. Ouvrez une base existante ou créez-en une pour commencer."],
    ["fails", "Aucune base récente. Ouvrez une base existante ou créez-en une pour commencer."],
  ])("start-up %j shows its text and no password field", async (startup, text) => {
    shell = installFakeShell({
      get_vault_startup:
        startup === "fails"
          ? () => {
              throw "boum";
            }
          : startup,
    });
    render(<RootView />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByLabelText("Mot de passe maître")).toBeNull();
    expect(screen.getByRole("button", { name: "Ouvrir une base…" }).className).toContain("btn-primary");
    expect(screen.getByRole("button", { name: "Créer une base…" })).toBeTruthy();
  });

  it("picking another vault empties the password and asks its biometric status", async () => {
    shell = installFakeShell({
      get_vault_startup: { path: "/v/a.hxv", exists: true },
      "plugin:dialog|open": "/v/b.hxv",
      biometric_status: (a: Record<string, unknown>) => ({ supported: true, enrolled: a.path === "/v/b.hxv", method: "windowsHello" }),
      biometric_unlock: () => {
        throw "déverrouillage biométrique interrompu";
      },
    });
    render(<RootView />);
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "secret");
    expect(screen.queryByRole("button", { name: /Déverrouiller avec/ })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Ouvrir une autre base…" }));
    expect(await screen.findByText("b.hxv")).toBeTruthy();
    expect(passwordField().value).toBe("");
    const bio = await screen.findByRole("button", { name: "Déverrouiller avec Windows Hello" });
    expect(shell.callsOf("biometric_status").map((a) => a.path)).toEqual(["/v/a.hxv", "/v/b.hxv"]);
    const [dialog] = shell.callsOf("plugin:dialog|open");
    expect(dialog.options).toEqual({ multiple: false, filters: [{ name: "Base Halvex", extensions: ["hxv"] }] });
    await userEvent.click(bio);
    expect((await screen.findByRole("alert")).textContent).toBe("déverrouillage biométrique interrompu");
  });

  it("a file dialog that cannot open says so; a cancelled one changes nothing", async () => {
    shell = installFakeShell({
      "plugin:dialog|open": () => {
        throw "indisponible";
      },
      "plugin:dialog|save": null,
    });
    render(<RootView />);
    await userEvent.click(await screen.findByRole("button", { name: "Ouvrir une base…" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Impossible d'ouvrir le sélecteur de fichiers");
    await userEvent.click(screen.getByRole("button", { name: "Créer une base…" }));
    await waitFor(() => expect(shell.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("creating a vault", () => {
  it("checks the password before any call, then creates and opens the vault", async () => {
    let fail = true;
    shell = installFakeShell({
      "plugin:dialog|save": "/home/ana/nouveau.hxv",
      create_vault: () => {
        if (fail) throw "écriture impossible";
        return emptyVault("nouveau");
      },
    });
    render(<RootView />);
    await userEvent.click(await screen.findByRole("button", { name: "Créer une base…" }));
    const dialog = await screen.findByRole("dialog", { name: "Créer une nouvelle base" });
    expect(shell.callsOf("plugin:dialog|save")[0].options).toEqual({
      defaultPath: "halvex.hxv",
      filters: [{ name: "Base Halvex", extensions: ["hxv"] }],
    });
    expect(dialog.textContent).toContain("nouveau.hxv");
    expect(dialog.textContent).toContain(
      "La base est un fichier chiffré unique et portable (Argon2id + AES-256-GCM), protégé par un mot de passe maître.",
    );
    const pw = screen.getAllByLabelText("Mot de passe maître").find((e) => dialog.contains(e)) as HTMLInputElement;
    const confirm = screen.getByLabelText("Confirmer le mot de passe") as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(pw));

    const create = screen.getByRole("button", { name: "Créer" });
    await userEvent.type(pw, "abc");
    await userEvent.type(confirm, "abc");
    await userEvent.click(create);
    expect((await screen.findByRole("alert")).textContent).toBe("Le mot de passe doit contenir au moins 4 caractères");
    expect(shell.callsOf("create_vault")).toHaveLength(0);

    await userEvent.fill(pw, "abcd");
    await userEvent.fill(confirm, "abce");
    await userEvent.click(create);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Les mots de passe ne correspondent pas"));
    expect(shell.callsOf("create_vault")).toHaveLength(0);

    await userEvent.fill(confirm, "abcd");
    await userEvent.click(create);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Impossible de créer la base"));
    expect(shell.callsOf("create_vault")).toEqual([{ path: "/home/ana/nouveau.hxv", password: "abcd" }]);

    fail = false;
    await userEvent.click(create);
    expect(await screen.findByLabelText("Recherche globale")).toBeTruthy();
    expect(useAppStore.getState().vault?.meta.name).toBe("nouveau");
  });

  it("closes on Annuler and on a click outside", async () => {
    shell = installFakeShell({ "plugin:dialog|save": "/v/x.hxv" });
    render(<RootView />);
    const open = await screen.findByRole("button", { name: "Créer une base…" });
    await userEvent.click(open);
    await userEvent.click(await screen.findByRole("button", { name: "Annuler" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await userEvent.click(open);
    await screen.findByRole("dialog");
    await userEvent.click(document.querySelector(".modal-overlay")!, { position: { x: 5, y: 5 } });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
