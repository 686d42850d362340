import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, emptyVault, flush, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";
import type { VaultPayload } from "../api/types";
import { ConnectionList } from "./ConnectionList";
import { BulkEditDialog } from "./BulkEditDialog";
import { QuickOpenDialog } from "./QuickOpenDialog";

let shell: FakeShell;

function vault(): VaultPayload {
  const v = emptyVault();
  v.folders = [
    { id: "f", name: "Prod", parentId: null, color: "#3FBF7F" },
    { id: "g", name: "Web", parentId: "f" },
  ];
  v.connections = [
    newConnection({ id: "s1", name: "alpha", host: "a.lan", port: 22, protocol: "ssh", folderId: "f", tags: ["Prod"], usageCount: 3, lastUsedAt: "2026-02-03T10:00:00Z" }),
    newConnection({ id: "r1", name: "bureau", host: "pc.lan", port: 3389, protocol: "rdp", folderId: "g" }),
    newConnection({ id: "t1", name: "switch", host: "COM3", port: 9600, protocol: "serial", tags: ["lab"] }),
  ];
  v.history = [{ connectionId: "s1", entries: [{ command: "uptime", at: "2026-01-01T00:00:00Z" }] }];
  return v;
}

beforeEach(() => {
  resetAppStore();
  shell = installFakeShell();
  useAppStore.setState({ locked: false, vault: vault() });
});
afterEach(() => shell.uninstall());

const row = (id: string) => document.querySelector(`[data-conn-id="${id}"]`) as HTMLElement;
const menuLabels = () => screen.getAllByRole("menuitem").map((i) => i.textContent);

describe("ConnectionList", () => {
  it("renders rows with folder path, endpoint, usage and badges", () => {
    useAppStore.setState({ reachability: { s1: true, r1: false }, ombixAvailable: true, ombixAgents: { s1: { connectionId: "s1", machineId: "m", machineName: "alpha", status: "pending" } } });
    render(<ConnectionList />);
    expect(screen.getByText("3 connexions")).toBeTruthy();
    const s1 = row("s1");
    expect(s1.querySelector(".conn-folder")!.textContent).toBe("Prod");
    expect(row("r1").querySelector(".conn-folder")!.textContent).toBe("Prod / Web");
    expect(s1.querySelector(".conn-endpoint")!.textContent).toBe("a.lan:22");
    expect(row("t1").querySelector(".conn-endpoint")!.textContent).toBe("COM3 · 9600 bauds");
    expect(s1.querySelector(".conn-usage")!.textContent).toBe("×3");
    expect(s1.querySelector(".conn-usage")!.getAttribute("title")).toMatch(/^3 ouvertures \(tous appareils\) · dernière le \d\d\/\d\d\/2026$/);
    expect(s1.querySelector(".conn-reach.up")!.getAttribute("title")).toBe("En ligne — le port 22 répond");
    expect(row("r1").querySelector(".conn-reach.down")!.getAttribute("title")).toBe("Injoignable — le port 3389 ne répond pas");
    expect(row("t1").querySelector(".conn-reach")).toBeNull();
    expect(s1.querySelector(".conn-ombix.offline")!.getAttribute("aria-label")).toBe("Agent Ombix inscrit (« alpha ») mais jamais connecté");
    expect(row("r1").querySelector(".conn-ombix.none")).toBeTruthy();
    expect(row("t1").querySelector(".conn-ombix")).toBeNull();
    fireEvent.click(row("r1").querySelector(".conn-ombix.none")!);
    expect(useAppStore.getState().dialog).toEqual({ kind: "agentDeploy", connectionId: "r1" });
    expect(useAppStore.getState().selectedConnectionId).toBeNull();
  });

  it("shows no agent slot while the agent list is unavailable", () => {
    render(<ConnectionList />);
    expect(document.querySelector(".conn-ombix")).toBeNull();
  });

  it("offers the row menus of each protocol", () => {
    render(<ConnectionList />);
    fireEvent.contextMenu(row("s1"));
    expect(menuLabels()).toEqual(["Ouvrir la session", "Déployer une clé SSH…", "Déployer l’agent Ombix…", "Nouvelle connexion", "Supprimer"]);
    expect(useAppStore.getState().selectedConnectionId).toBe("s1");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.contextMenu(row("r1"));
    expect(menuLabels()).toEqual(["Ouvrir la session", "Déployer l’agent Ombix (Windows)…", "Nouvelle connexion", "Supprimer"]);
  });

  it("selects with the keyboard and deletes a selection with one undoable toast", async () => {
    render(<ConnectionList />);
    fireEvent.click(row("s1"));
    fireEvent.click(row("t1"), { shiftKey: true });
    expect(screen.getByText("Actions sur 3 ▾")).toBeTruthy();
    fireEvent.keyDown(row("r1"), { key: "Delete" });
    expect(useAppStore.getState().vault!.connections).toHaveLength(0);
    const toast = useAppStore.getState().toasts.at(-1)!;
    expect(toast.message).toBe("3 connexions supprimées");
    expect(screen.getByText("Aucune connexion ici.")).toBeTruthy();
    act(() => toast.onAction!());
    expect(useAppStore.getState().vault!.connections.map((c) => c.id).sort()).toEqual(["r1", "s1", "t1"]);
    expect(useAppStore.getState().vault!.history![0].entries[0].command).toBe("uptime");
    await act(flush);
  });

  it("points to the subfolders when a folder holds none directly", () => {
    useAppStore.setState({ selectedFolderId: "g" });
    act(() => useAppStore.getState().moveConnections(["s1"], "g"));
    act(() => useAppStore.getState().selectFolder("f"));
    render(<ConnectionList />);
    expect(screen.getByText("Les connexions de ce dossier sont rangées dans ses sous-dossiers.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Web" }));
    expect(useAppStore.getState().selectedFolderId).toBe("g");
  });

  it("opens the bulk menu under its button and the bulk edit dialog", () => {
    render(
      <>
        <ConnectionList />
        <BulkEditDialog />
      </>,
    );
    fireEvent.click(row("s1"));
    fireEvent.click(row("r1"), { ctrlKey: true });
    fireEvent.click(screen.getByText("Actions sur 2 ▾"));
    expect(menuLabels()).toEqual([
      "Ouvrir les 2 sessions",
      "Déployer l’agent Ombix (1 machine)…",
      "Déployer une clé SSH (1 serveurs)…",
      "Étiquettes et dossier (2)…",
      "Supprimer la sélection (2)",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Étiquettes et dossier (2)…" }));
    const dlg = screen.getByRole("dialog");
    expect(within(dlg).getByText("Étiquettes et dossier (2 connexions)")).toBeTruthy();
    const apply = within(dlg).getByRole("button", { name: "Appliquer" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(within(dlg).getByLabelText("Ajouter des étiquettes"), { target: { value: "prod, , " } });
    const before = useAppStore.getState().vault!.connections.find((c) => c.id === "s1")!;
    fireEvent.click(apply);
    const after = useAppStore.getState().vault!;
    expect(after.connections.find((c) => c.id === "s1")).toBe(before);
    expect(after.connections.find((c) => c.id === "r1")!.tags).toEqual(["prod"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("QuickOpenDialog", () => {
  it("moves the highlight without wrapping and opens on Enter", async () => {
    shell.handle("ssh_open", { sessionId: "x" });
    useAppStore.setState({ quickOpen: true });
    render(<QuickOpenDialog />);
    const input = screen.getByPlaceholderText("Ouvrir une connexion — nom, IP ou étiquette");
    expect(document.activeElement).toBe(input);
    const active = () => document.querySelector(".quick-open-item.active .quick-open-name")!.textContent;
    expect(active()).toBe("alpha");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(active()).toBe("alpha");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(active()).toBe("switch");
    fireEvent.change(input, { target: { value: "zzz" } });
    expect(screen.getByText("Aucune connexion ne correspond.")).toBeTruthy();
    fireEvent.change(input, { target: { value: "bur" } });
    expect(screen.getByText("pc.lan:3389 · Prod / Web")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Enter" });
    await act(flush);
    expect(useAppStore.getState().quickOpen).toBe(false);
    expect(useAppStore.getState().sessions.map((s) => s.connectionId)).toEqual(["r1"]);
  });
});
