import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/fonts.css";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { AgentDeployDialog } from "./AgentDeployDialog";

let shell: FakeShell;

beforeEach(() => {
  resetAppStore();
  shell = installFakeShell({ ombix_request: {}, ombix_agents: [] });
  shell.handle("ombix_deploy_agent", () => ({ machineId: "", online: false, needs: "docker_group", needsPassword: false }));
  const v = emptyVault("deploy");
  v.connections = [newConnection({ id: "c1", name: "srv", host: "10.0.0.5", protocol: "ssh", username: "anne" })];
  useAppStore.setState({ locked: false, vault: v });
  useAppStore.getState().openAgentDeploy("c1");
});

afterEach(() => {
  shell.uninstall();
  resetAppStore();
});

const bold = (e: Element) => Number(getComputedStyle(e).fontWeight) >= 600;
const mono = (e: Element) => getComputedStyle(e).fontFamily !== getComputedStyle(e.parentElement!).fontFamily;

describe("the deploy dialog's emphasis", () => {
  it("draws the marked words bold and the commands in the code font", async () => {
    render(<AgentDeployDialog />);
    const kinds = screen.getByRole("radiogroup", { name: "Type d’agent" });
    const windows = within(kinds).getByText("administrateur");
    expect(windows.tagName).toBe("STRONG");
    expect(bold(windows)).toBe(true);
    expect(bold(windows.parentElement!)).toBe(false);

    await userEvent.click(within(kinds).getByRole("radio", { name: /^Docker/ }));
    await userEvent.click(screen.getByRole("button", { name: "Déployer" }));
    const need = await screen.findByRole("region", { name: "Accès à Docker" });
    const account = within(need).getByText("anne");
    expect(bold(account)).toBe(true);
    const command = within(need).getByText("sudo usermod -aG docker anne");
    expect(command.tagName).toBe("CODE");
    expect(mono(command)).toBe(true);
  });
});
