import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore } from "../store/appStore";
import { OmbixChat } from "./OmbixChat";

let shell: FakeShell;
const KEY = "halvex-remote.ombix.conversation";

function open(routes: Record<string, (body: unknown) => unknown>) {
  shell = installFakeShell({
    ombix_request: (args) => {
      const route = routes[`${args.method} ${args.path}`];
      return route ? route(args.body) : Promise.reject("Route Ombix non autorisée");
    },
  });
  return render(<OmbixChat onClose={() => undefined} />);
}

beforeEach(() => {
  resetAppStore();
  window.localStorage.clear();
});
afterEach(() => {
  shell?.uninstall();
  window.localStorage.clear();
});

describe("the assistant chat", () => {
  it("shows the assistant's answer as text, never as markup, with its engine and time", async () => {
    window.localStorage.setItem(KEY, "c1");
    open({
      "GET /status": () => ({ notes: true }),
      "GET /chat/conversations/c1": () => ({
        messages: [
          { id: "1", role: "user", content: "ça va ?" },
          { id: "2", role: "assistant", content: "<img src=x onerror=alert(1)>\nligne 2", engine: "claude-code", durationMs: 12_345 },
        ],
        progress: null,
      }),
    });
    const bubble = await screen.findByText(/<img src=x onerror=alert\(1\)>/);
    expect(bubble.closest(".ombix-msg-assistant")).toBeTruthy();
    expect(document.querySelector(".ombix-thread img")).toBeNull();
    expect(screen.getByText("Claude Code · 12.3 s")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Enregistrer dans Notes" })).toBeTruthy();
  });

  it("drops a conversation the server no longer has and shows the empty thread without an error", async () => {
    window.localStorage.setItem(KEY, "gone");
    open({ "GET /status": () => ({}), "GET /chat/conversations/gone": () => Promise.reject("Conversation introuvable") });
    await waitFor(() => expect(window.localStorage.getItem(KEY)).toBeNull());
    expect(screen.getByText(/Posez une question sur l’infrastructure/)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", { name: "Nouvelle conversation" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts a conversation from the first question and never offers notes without server support", async () => {
    open({
      "GET /status": () => ({ notes: false }),
      "POST /chat/conversations": () => ({ conversationId: "n1" }),
      "GET /chat/conversations/n1": () => ({ messages: [{ id: "1", role: "user", content: "q" }, { id: "2", role: "assistant", content: "r" }], progress: null }),
    });
    const input = screen.getByLabelText("Question");
    fireEvent.change(input, { target: { value: "q" } });
    fireEvent.click(screen.getByRole("button", { name: "Envoyer" }));
    await screen.findByText("r");
    expect(window.localStorage.getItem(KEY)).toBe("n1");
    expect((input as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("button", { name: "Enregistrer dans Notes" })).toBeNull();
  });
});
