import { describe, expect, it } from "vitest";
import { canSendQuestion, isConversationGone, messageMeta, progressText, readConversation } from "./ombixChat";

describe("the chat's texts", () => {
  it.each([
    [{ engine: "claude-code", durationMs: 12_345 }, "Claude Code · 12.3 s"],
    [{ engine: "openai-api" }, "API OpenAI"],
    [{ engine: "mistral-local", durationMs: 800 }, "mistral-local · 0.8 s"],
    [{}, ""],
  ])("an assistant message %j is signed %j", (m, text) => {
    expect(messageMeta(m)).toBe(text);
  });

  it.each([
    [{ engine: "ollama-pc", tools: ["a", "b", "c", "d", "e"] }, "Ollama PC réfléchit · consulte c, d, e…"],
    [{ tools: [] }, "Choix du moteur…"],
    [{ engine: "x", tools: ["ping"] }, "x réfléchit · consulte ping…"],
  ])("progress %j reads %j", (p, text) => {
    expect(progressText(p)).toBe(text);
  });

  it("knows a vanished conversation whatever the case", () => {
    expect(["Introuvable", "not_found", "erreur 404"].map(isConversationGone)).toEqual([true, true, true]);
    expect(isConversationGone("Ombix injoignable")).toBe(false);
  });

  it("lets a question go only when it has text, nothing is on its way and the assistant is idle", () => {
    expect(canSendQuestion(" q ", false, null)).toBe(true);
    expect(canSendQuestion(" \n ", false, null)).toBe(false);
    expect(canSendQuestion("q", true, null)).toBe(false);
    expect(canSendQuestion("q", false, { tools: [] })).toBe(false);
  });

  it("keeps only well-formed parts of a conversation reply", () => {
    expect(readConversation({ messages: [null, { id: 3, role: "user", content: "x", durationMs: "1" }], progress: { tools: [1, "t"] } })).toEqual({
      messages: [{ id: "3", role: "user", content: "x" }],
      progress: { tools: ["t"] },
    });
    expect(readConversation("oops")).toEqual({ messages: [], progress: null });
  });
});
