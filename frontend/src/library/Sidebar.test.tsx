import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, emptyVault, flush, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";
import type { VaultPayload } from "../api/types";
import { Sidebar } from "./Sidebar";

let shell: FakeShell;

function vaultWith(): VaultPayload {
  const v = emptyVault("Maison");
  v.folders = [
    { id: "a", name: "Alpha", parentId: null, color: "#4c8cff" },
    { id: "b", name: "Beta", parentId: "a" },
    { id: "c", name: "Gamma", parentId: "b" },
    { id: "o", name: "Orphelin", parentId: "disparu" },
  ];
  v.connections = [
    newConnection({ id: "1", name: "un", folderId: "a", tags: ["prod"] }),
    newConnection({ id: "2", name: "deux", folderId: "b" }),
    newConnection({ id: "3", name: "trois", folderId: "c", tags: ["prod", "db"] }),
    newConnection({ id: "4", name: "quatre", folderId: "o" }),
  ];
  v.history = [{ connectionId: "3", entries: [{ command: "ls", at: "2026-01-01T00:00:00Z" }] }];
  return v;
}

async function unlocked(v = vaultWith()) {
  shell.handle("unlock_vault", v);
  await act(async () => {
    await useAppStore.getState().unlock("/v.hxv", "pw");
    await flush();
  });
}

beforeEach(() => {
  resetAppStore();
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("Sidebar", () => {
  it("renders nothing while locked", () => {
    const { container } = render(<Sidebar />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the tree without the orphan, own counts and the root total", async () => {
    await unlocked();
    render(<Sidebar />);
    const rows = [...document.querySelectorAll("[data-folder-drop]")];
    expect(rows.map((r) => r.getAttribute("data-folder-drop"))).toEqual(["root", "a", "b", "c"]);
    expect(rows[0].textContent).toContain("Toutes les connexions4");
    expect(rows[1].querySelector(".folder-count")!.textContent).toBe("1");
    expect((rows[2] as HTMLElement).style.paddingLeft).toBe("26px");
    expect(screen.queryByText("Orphelin")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Replier Alpha" }));
    expect(document.querySelectorAll("[data-folder-drop]")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Déplier Alpha" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("deletes a folder subtree after confirmation in one save", async () => {
    await unlocked();
    render(<Sidebar />);
    fireEvent.contextMenu(screen.getByText("Alpha"));
    const items = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(items).toEqual([
      "Nouvelle connexion ici",
      "Nouveau sous-dossier",
      "Synchroniser vers NetBox…",
      "Renommer",
      "Couleur…",
      "Supprimer le dossier et son contenu",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Supprimer le dossier et son contenu" }));
    const dlg = screen.getByRole("dialog");
    expect(within(dlg).getByText(/seront supprimés/).textContent).toBe(
      "« Alpha » et ses 3 connexions, ainsi que ses sous-dossiers, seront supprimés définitivement.",
    );
    const saves = shell.callsOf("save_vault").length;
    fireEvent.click(within(dlg).getByRole("button", { name: "Supprimer" }));
    await act(flush);
    expect(shell.callsOf("save_vault")).toHaveLength(saves + 1);
    const v = useAppStore.getState().vault!;
    expect(v.folders.map((f) => f.id)).toEqual(["o"]);
    expect(v.connections.map((c) => c.id)).toEqual(["4"]);
    expect(v.history ?? []).toEqual([]);
  });

  it("creates, renames and colours folders through the dialogs", async () => {
    await unlocked();
    render(<Sidebar />);
    fireEvent.click(screen.getByRole("button", { name: "Nouveau sous-dossier dans Beta" }));
    const input = screen.getByLabelText("Nom du dossier") as HTMLInputElement;
    expect(input.value).toBe("Nouveau dossier");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Créer" })).toHaveProperty("disabled", true);
    fireEvent.change(input, { target: { value: "  Delta " } });
    fireEvent.click(screen.getByRole("button", { name: "Créer" }));
    const created = useAppStore.getState().vault!.folders.find((f) => f.name === "Delta")!;
    expect(created.parentId).toBe("b");
    expect(useAppStore.getState().selectedFolderId).toBe(created.id);

    const saves = shell.callsOf("save_vault").length;
    fireEvent.contextMenu(screen.getByText("Gamma"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Renommer" }));
    fireEvent.click(screen.getByRole("button", { name: "Renommer" }));
    expect(shell.callsOf("save_vault")).toHaveLength(saves);

    fireEvent.contextMenu(screen.getByText("Alpha"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Couleur…" }));
    const dlg = screen.getByRole("dialog", { name: "Couleur du dossier Alpha" });
    expect(within(dlg).getByRole("button", { name: "Bleu" }).getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(within(dlg).getByRole("button", { name: "Annuler" }));
    fireEvent.click(within(dlg).getByRole("button", { name: "Aucune couleur" }));
    expect("color" in useAppStore.getState().vault!.folders.find((f) => f.id === "a")!).toBe(false);
  });

  it("drops the tag section when the last tag goes and toggles filters", async () => {
    await unlocked();
    render(<Sidebar />);
    const chip = screen.getByText("prod").closest("button")!;
    fireEvent.click(chip);
    expect(useAppStore.getState().tagFilters).toEqual(["prod"]);
    expect(screen.getByText("prod").closest("button")!.className).toBe("tag-chip active");
    act(() => useAppStore.getState().editConnections(["1", "3"], { removeTags: ["prod", "db"] }));
    expect(screen.queryByText("Étiquettes")).toBeNull();
  });

  it("shows the sync state in the footer", async () => {
    await unlocked();
    render(<Sidebar />);
    const status = document.querySelector(".vault-status") as HTMLElement;
    expect(status.className).toBe("vault-status sync-muted");
    expect(status.title).toBe("Maison — Synchronisation désactivée");
    expect(status.getAttribute("aria-label")).toBe("Synchronisation désactivée (ouvrir les paramètres)");
    expect(status.textContent).toContain("Local");
    fireEvent.click(screen.getByRole("button", { name: "Passer en thème clair" }));
    expect(useAppStore.getState().vault!.settings.theme).toBe("light");
    fireEvent.click(screen.getByRole("button", { name: "Verrouiller" }));
    expect(useAppStore.getState().locked).toBe(true);
  });
});
