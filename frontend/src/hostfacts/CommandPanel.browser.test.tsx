import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { render, screen } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import "./hostfacts.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { CommandPanelTab } from "../sessions/sshViewSlots";
import { CommandPanel } from "./CommandPanel";

let shell: FakeShell;
let sent: [string, boolean][];
let closed: number;

const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  shell = installFakeShell();
  sent = [];
  closed = 0;
  const at = "2026-01-01T00:00:00.000Z";
  useAppStore.setState({
    locked: false,
    vault: {
      ...emptyVault(),
      connections: [
        newConnection({ id: "c1", name: "alpha", host: "10.0.0.1", port: 22, protocol: "ssh" }),
        newConnection({ id: "c2", name: "bravo", host: "10.0.0.2", port: 22, protocol: "ssh" }),
      ],
      history: [
        {
          connectionId: "c1",
          entries: [
            { command: "systemctl status nginx", at: minutesAgo(5) },
            { command: "ls -la /var/log", at: minutesAgo(0) },
          ],
        },
      ],
      snippets: [
        { id: "s1", name: "Espace disque", command: "df -h", createdAt: at, modifiedAt: at },
        { id: "s2", name: "apt", command: "sudo apt update", createdAt: at, modifiedAt: at },
      ],
    },
  });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
});

function Panel({ start, connectionId = "c1" }: { start: CommandPanelTab; connectionId?: string }) {
  const [tab, setTab] = useState(start);
  return (
    <div style={{ height: 600, display: "flex" }}>
      <CommandPanel
        connectionId={connectionId}
        tab={tab}
        onTab={setTab}
        send={(t, run) => sent.push([t, run])}
        onClose={() => (closed += 1)}
      />
    </div>
  );
}

const vault = () => useAppStore.getState().vault!;
const rows = () => [...document.querySelectorAll<HTMLElement>(".command-row")];
const rowTexts = () => rows().map((r) => r.querySelector(".command-text")!.textContent);
const row = (command: string) => rows().find((r) => r.querySelector(".command-text")!.textContent === command)!;
const within = (el: HTMLElement, label: string) => el.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

describe("CommandPanel history", () => {
  it("lists this connection's commands with their time; click inserts, Enter and ▶ run", async () => {
    render(<Panel start="history" />);
    expect(screen.getByRole("complementary", { name: "Commandes" }).className).toBe("command-panel");
    expect(rowTexts()).toEqual(["systemctl status nginx", "ls -la /var/log"]);
    expect(row("systemctl status nginx").querySelector(".command-time")!.textContent!.replace(/\u00a0/g, " ")).toBe("il y a 5 minutes");
    expect(row("ls -la /var/log").querySelector(".command-time")!.textContent).toBe("à l'instant");
    expect(row("ls -la /var/log").title).toBe("ls -la /var/log\nClic : insérer · Entrée ou ▶ : exécuter");

    await userEvent.click(row("ls -la /var/log").querySelector(".command-text")!);
    expect(sent).toEqual([["ls -la /var/log", false]]);
    row("systemctl status nginx").focus();
    await userEvent.keyboard("{Enter}");
    await userEvent.click(within(row("ls -la /var/log"), "Exécuter"));
    expect(sent.slice(1)).toEqual([
      ["systemctl status nginx", true],
      ["ls -la /var/log", true],
    ]);
  });

  it("filters by the trimmed text in any case, and says when nothing matches", async () => {
    render(<Panel start="history" />);
    const filter = screen.getByRole("searchbox", { name: "Filtrer" });
    expect(filter.getAttribute("placeholder")).toBe("Filtrer l'historique…");
    await userEvent.type(filter, " SYS");
    expect(rowTexts()).toEqual(["systemctl status nginx"]);
    await userEvent.clear(filter);
    expect(rowTexts()).toHaveLength(2);
    await userEvent.type(filter, "docker");
    expect(rows()).toEqual([]);
    expect(document.querySelector(".command-empty")!.textContent).toBe("Aucune commande ne correspond.");
  });

  it("removes one entry, and clears all only after confirmation", async () => {
    render(<Panel start="history" />);
    await userEvent.click(within(row("ls -la /var/log"), "Retirer de l'historique"));
    expect(rowTexts()).toEqual(["systemctl status nginx"]);
    expect(sent).toEqual([]);

    await userEvent.click(screen.getByRole("button", { name: "Effacer l'historique" }));
    expect(screen.getByText("Toutes les commandes retenues pour cette connexion seront oubliées, sur tous vos appareils synchronisés.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(rowTexts()).toEqual(["systemctl status nginx"]);

    await userEvent.click(screen.getByRole("button", { name: "Effacer l'historique" }));
    await userEvent.click(screen.getByRole("button", { name: "Effacer" }));
    expect(rows()).toEqual([]);
    expect(document.querySelector(".command-empty")!.textContent).toContain("Les commandes tapées dans ce terminal apparaîtront ici");
    expect((screen.getByRole("button", { name: "Effacer l'historique" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("saves an entry as a command through the form, on the Commandes tab", async () => {
    render(<Panel start="history" />);
    await userEvent.click(within(row("systemctl status nginx"), "Enregistrer dans les commandes"));
    expect(screen.getByRole("button", { name: "Commandes" }).getAttribute("aria-pressed")).toBe("true");
    const name = screen.getByRole("textbox", { name: "Nom de la commande" });
    expect(document.activeElement).toBe(name);
    expect((screen.getByRole("textbox", { name: "Commande" }) as HTMLTextAreaElement).value).toBe("systemctl status nginx");
    await userEvent.type(name, "État nginx");
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    expect(vault().snippets!.map((s) => [s.name, s.command])).toContainEqual(["État nginx", "systemctl status nginx"]);
    expect(screen.queryByRole("textbox", { name: "Nom de la commande" })).toBeNull();
    expect(rows().map((r) => r.querySelector(".snippet-name")!.textContent)).toEqual(["apt", "Espace disque", "État nginx"]);
  });

  it("closes through its button", async () => {
    render(<Panel start="history" />);
    await userEvent.click(screen.getByRole("button", { name: "Fermer le panneau" }));
    expect(closed).toBe(1);
  });
});

describe("CommandPanel saved commands", () => {
  it("sorts by name, inserts on click, runs on Enter", async () => {
    render(<Panel start="snippets" connectionId="c2" />);
    expect(screen.getByRole("searchbox", { name: "Filtrer" }).getAttribute("placeholder")).toBe("Filtrer les commandes…");
    expect(rows().map((r) => r.className)).toEqual(["command-row snippet-row", "command-row snippet-row"]);
    expect(rowTexts()).toEqual(["sudo apt update", "df -h"]);
    await userEvent.click(row("df -h").querySelector(".snippet-name")!);
    row("sudo apt update").focus();
    await userEvent.keyboard("{Enter}");
    expect(sent).toEqual([
      ["df -h", false],
      ["sudo apt update", true],
    ]);
  });

  it("adds a command with Ctrl+Enter, named after its start when the name is blank", async () => {
    render(<Panel start="snippets" />);
    await userEvent.click(screen.getByRole("button", { name: "Nouvelle commande" }));
    const save = screen.getByRole("button", { name: "Enregistrer" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    const command = screen.getByRole("textbox", { name: "Commande" });
    expect(command.getAttribute("placeholder")).toBe("Commande, ex. sudo systemctl restart nginx");
    await userEvent.type(command, "   ");
    await userEvent.keyboard("{Control>}{Enter}{/Control}");
    expect(vault().snippets).toHaveLength(2);
    const long = "for f in /var/log/*.log; do echo $f; wc -l $f; done # compter les lignes";
    await userEvent.clear(command);
    await userEvent.type(command, long);
    expect(save.disabled).toBe(false);
    await userEvent.keyboard("{Control>}{Enter}{/Control}");
    const added = vault().snippets!.find((s) => s.command === long)!;
    expect(added.name).toBe(long.slice(0, 48));
    expect(screen.queryByRole("textbox", { name: "Commande" })).toBeNull();
  });

  it("edits a command and deletes one with an undo toast", async () => {
    render(<Panel start="snippets" />);
    await userEvent.click(within(row("sudo apt update"), "Modifier"));
    await userEvent.click(within(row("df -h"), "Modifier"));
    const name = screen.getByRole("textbox", { name: "Nom de la commande" }) as HTMLInputElement;
    expect(name.value).toBe("Espace disque");
    expect(document.activeElement).toBe(name);
    const command = screen.getByRole("textbox", { name: "Commande" });
    await userEvent.clear(command);
    await userEvent.type(command, "df -hT");
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    expect(vault().snippets!.find((s) => s.id === "s1")).toMatchObject({ name: "Espace disque", command: "df -hT" });

    await userEvent.click(within(row("sudo apt update"), "Supprimer"));
    expect(vault().snippets!.map((s) => s.id)).toEqual(["s1"]);
    await vi.waitFor(() => expect(useAppStore.getState().toasts.at(-1)?.actionLabel).toBe("Annuler"));
    expect(sent).toEqual([]);
  });

  it("says what the tab is for when there is no saved command", async () => {
    useAppStore.setState({ vault: { ...vault(), snippets: [] } });
    render(<Panel start="snippets" />);
    expect(document.querySelector(".command-empty")!.textContent).toBe(
      "Enregistrez ici les commandes que vous utilisez souvent : elles sont disponibles dans tous les terminaux et synchronisées entre vos appareils.",
    );
  });
});
