import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, emptyVault, flush, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { resetAppStore, useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";
import type { VaultPayload } from "../api/types";
import { ConnectionDetail } from "./ConnectionEditor";

let shell: FakeShell;
let clock: FakeClock;

function vault(): VaultPayload {
  const v = emptyVault();
  v.connections = [
    newConnection({ id: "a", name: "web", host: "web.lan", port: 22, protocol: "ssh", notes: "" }),
    newConnection({ id: "b", name: "bureau", host: "pc.lan", port: 3389, protocol: "rdp" }),
  ];
  v.sshKeys = [];
  return v;
}

const savedConnection = (i: number, id = "a") =>
  (shell.callsOf("save_vault")[i].payload as VaultPayload).connections.find((c) => c.id === id)!;

beforeEach(async () => {
  resetAppStore();
  shell = installFakeShell({ unlock_vault: vault(), ssh_list_keys: [] });
  await useAppStore.getState().unlock("/v.hxv", "pw");
  await flush();
  clock = installFakeClock();
  act(() => useAppStore.getState().selectConnection("a"));
});
afterEach(() => {
  clock.restore();
  shell.uninstall();
});

const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`)) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe("ConnectionEditor", () => {
  it("saves once, 500 ms after the typing stops", async () => {
    render(<ConnectionDetail />);
    await act(flush);
    const before = shell.callsOf("save_vault").length;
    type("Nom", "w");
    await act(() => clock.advance(300));
    type("Nom", "we");
    await act(() => clock.advance(300));
    type("Nom", "web1");
    expect(screen.getByText("Enregistrement…")).toBeTruthy();
    await act(() => clock.advance(499));
    expect(shell.callsOf("save_vault")).toHaveLength(before);
    await act(() => clock.advance(1));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(savedConnection(before).name).toBe("web1");
    await act(() => clock.advance(2000));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(screen.getByText("Enregistré automatiquement")).toBeTruthy();
  });

  it("opens the session on what was just typed, saved before the session asks for it", async () => {
    render(<ConnectionDetail />);
    await act(flush);
    fireEvent.change(screen.getByLabelText("Protocole"), { target: { value: "rdp" } });
    type("Hôte", "pc2.lan");
    fireEvent.click(screen.getByRole("button", { name: "Ouvrir la session" }));
    await act(flush);
    const session = useAppStore.getState().sessions[0];
    expect([session.protocol, session.host]).toEqual(["rdp", "pc2.lan"]);
    const c = savedConnection(shell.callsOf("save_vault").length - 1);
    expect([c.protocol, c.host]).toEqual(["rdp", "pc2.lan"]);
  });

  it("does not save again and again a form that normalises differently", async () => {
    render(<ConnectionDetail />);
    const before = shell.callsOf("save_vault").length;
    type("Nom", "web2 ");
    await act(() => clock.advance(600));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    await act(() => clock.advance(3000));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(screen.getByText("Enregistré automatiquement")).toBeTruthy();
  });

  it("keeps the text being typed when its own save comes back normalised", async () => {
    render(<ConnectionDetail />);
    type("Étiquettes", "prod,");
    type("Nom", "web ");
    await act(() => clock.advance(600));
    expect(useAppStore.getState().vault!.connections[0].tags).toEqual(["prod"]);
    expect(field("Étiquettes").value).toBe("prod,");
    expect((screen.getByLabelText("Nom") as HTMLInputElement).value).toBe("web ");
    type("Étiquettes", "prod, web");
    await act(() => clock.advance(600));
    expect(useAppStore.getState().vault!.connections[0].tags).toEqual(["prod", "web"]);
  });

  it("saves at once when another connection is selected", async () => {
    render(<ConnectionDetail />);
    const before = shell.callsOf("save_vault").length;
    type("Identifiant", "root");
    act(() => useAppStore.getState().selectConnection("b"));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(savedConnection(before).username).toBe("root");
    expect(screen.getByRole("complementary", { name: "Détails de bureau" })).toBeTruthy();
  });

  it("keeps the edit when locking right after typing", async () => {
    render(<ConnectionDetail />);
    const before = shell.callsOf("save_vault").length;
    type("Identifiant", "admin");
    act(() => useAppStore.getState().lock());
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(savedConnection(before).username).toBe("admin");
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === "save_vault" || c === "lock_vault");
    await act(flush);
    const after = shell.calls.map((c) => c.cmd).filter((c) => c === "save_vault" || c === "lock_vault");
    expect(order.at(-1)).toBe("save_vault");
    expect(after.at(-1)).toBe("lock_vault");
  });

  it("takes changes from elsewhere field by field", async () => {
    render(<ConnectionDetail />);
    fireEvent.click(screen.getByRole("button", { name: "Éditer" }));
    type("Commentaires \\(Markdown\\)", "en cours");
    act(() => {
      const v = useAppStore.getState().vault!;
      useAppStore.getState().applyRemoteVault(
        { ...v, connections: v.connections.map((c) => (c.id === "a" ? { ...c, host: "autre.lan" } : c)) },
        3,
      );
    });
    expect((screen.getByLabelText("Hôte") as HTMLInputElement).value).toBe("autre.lan");
    expect((screen.getByLabelText("Commentaires (Markdown)") as HTMLTextAreaElement).value).toBe("en cours");
  });

  it("follows the protocol-change port rule and shows the serial labels", async () => {
    render(<ConnectionDetail />);
    fireEvent.change(screen.getByLabelText("Protocole"), { target: { value: "rdp" } });
    expect((screen.getByLabelText("Port") as HTMLInputElement).value).toBe("3389");
    type("Port", "2222");
    fireEvent.change(screen.getByLabelText("Protocole"), { target: { value: "serial" } });
    expect((screen.getByLabelText("Vitesse (bauds)") as HTMLInputElement).value).toBe("2222");
    expect(screen.getByLabelText("Port série")).toBeTruthy();
  });

  it("shows a port outside 1..65535 as an error beside the field and never stores it", async () => {
    render(<ConnectionDetail />);
    const before = shell.callsOf("save_vault").length;
    for (const port of ["0", "abc", "70000", ""]) {
      type("Port", port);
      expect(screen.getByRole("alert").textContent).toBe("Port invalide : un nombre entier de 1 à 65535");
      expect(field("Port").getAttribute("aria-invalid")).toBe("true");
      await act(() => clock.advance(600));
    }
    expect(shell.callsOf("save_vault")).toHaveLength(before);
    expect(useAppStore.getState().vault!.connections[0].port).toBe(22);

    type("Identifiant", "root");
    await act(() => clock.advance(600));
    expect(shell.callsOf("save_vault")).toHaveLength(before + 1);
    expect(savedConnection(before)).toMatchObject({ username: "root", port: 22 });
    expect(field("Port").value).toBe("");

    type("Port", "65535");
    expect(screen.queryByRole("alert")).toBeNull();
    await act(() => clock.advance(600));
    expect(savedConnection(before + 1).port).toBe(65535);
  });

  it("keeps the tags a set: a repeated tag is stored once and shown once after leaving the field", async () => {
    render(<ConnectionDetail />);
    type("Étiquettes", "prod, web, prod");
    await act(() => clock.advance(600));
    expect(useAppStore.getState().vault!.connections[0].tags).toEqual(["prod", "web"]);
    fireEvent.blur(field("Étiquettes"));
    expect(field("Étiquettes").value).toBe("prod, web");
    await act(() => clock.advance(600));
    expect(screen.getByText("Enregistré automatiquement")).toBeTruthy();
  });

  it("leaves a deleted vault key on its own option", async () => {
    act(() => useAppStore.getState().updateConnection("a", { authMethod: "key", keyId: "gone" }));
    render(<ConnectionDetail />);
    await act(flush);
    const select = screen.getByLabelText("Clé privée") as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe("Clé supprimée du coffre");
    expect(screen.getByText("Passphrase de la clé")).toBeTruthy();
  });
});
