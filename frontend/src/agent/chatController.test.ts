import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, flush } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { ChatController } from "./chatController";

type Pending = { method: string; path: string; body?: unknown; answer: ReturnType<typeof deferred> };

let clock: FakeClock;
beforeEach(() => (clock = installFakeClock()));
afterEach(() => clock.restore());

function chat(storedId: string | null = "conv-1") {
  const calls: Pending[] = [];
  let stored = storedId;
  const c = new ChatController({
    request: (method, path, body) => {
      const answer = deferred();
      calls.push({ method, path, body, answer });
      return answer.promise;
    },
    loadId: () => stored,
    storeId: (id) => (stored = id),
    removeId: () => (stored = null),
    onChange: () => undefined,
  });
  const last = (path: string) => [...calls].reverse().find((x) => x.path === path)!;
  const count = (path: string) => calls.filter((x) => x.path === path).length;
  return { c, calls, last, count, stored: () => stored };
}

const working = { messages: [{ id: "1", role: "user", content: "q" }], progress: { engine: "ollama-vm", tools: [] } };
const done = { messages: [{ id: "1", role: "user", content: "q" }, { id: "2", role: "assistant", content: "oui" }], progress: null };

describe("reading the conversation", () => {
  it("reads again every 1.5 s while a reply is in progress, and stops at the first idle reply", async () => {
    const t = chat();
    t.c.open();
    t.last("/chat/conversations/conv-1").answer.resolve(working);
    await flush();
    await clock.advance(1_499);
    expect(t.count("/chat/conversations/conv-1")).toBe(1);
    await clock.advance(1);
    expect(t.count("/chat/conversations/conv-1")).toBe(2);
    t.last("/chat/conversations/conv-1").answer.resolve(done);
    await flush();
    await clock.advance(10_000);
    expect(t.count("/chat/conversations/conv-1")).toBe(2);
    expect(t.c.state.messages.map((m) => m.content)).toEqual(["q", "oui"]);
    expect(t.c.state.progress).toBeNull();
  });

  it.each([
    ["Conversation introuvable", true],
    ["HTTP 404", true],
    ["NOT_FOUND", true],
    ["Ombix injoignable : délai dépassé", false],
  ])("a read failing with %j drops the conversation: %s", async (text, gone) => {
    const t = chat();
    t.c.open();
    t.last("/chat/conversations/conv-1").answer.reject(text);
    await flush();
    if (gone) {
      expect(t.stored()).toBeNull();
      expect(t.c.state.conversationId).toBeNull();
      expect(t.c.state.error).toBeNull();
    } else {
      expect(t.stored()).toBe("conv-1");
      expect(t.c.state.error).toBe(text);
    }
    await clock.advance(10_000);
    expect(t.count("/chat/conversations/conv-1")).toBe(1);
  });

  it("stops polling and ignores late answers once closed", async () => {
    const t = chat();
    t.c.open();
    t.last("/chat/conversations/conv-1").answer.resolve(working);
    await flush();
    await clock.advance(1_500);
    t.c.close();
    t.last("/chat/conversations/conv-1").answer.resolve(done);
    await flush();
    await clock.advance(10_000);
    expect(t.count("/chat/conversations/conv-1")).toBe(2);
    expect(t.c.state.messages).toHaveLength(1);
  });

  it("ignores the answer of a read made for a conversation that was since left", async () => {
    const t = chat();
    t.c.open();
    t.c.newConversation();
    t.last("/chat/conversations/conv-1").answer.resolve(done);
    await flush();
    expect(t.c.state.messages).toEqual([]);
    expect(t.stored()).toBeNull();
  });
});

describe("sending a question", () => {
  it("starts a conversation, stores its id and then reads it", async () => {
    const t = chat(null);
    const sent = t.c.send("  docker-vm répond-il ?  ");
    expect(t.c.state.sending).toBe(true);
    const post = t.last("/chat/conversations");
    expect([post.method, post.body]).toEqual(["POST", { message: "docker-vm répond-il ?" }]);
    post.answer.resolve({ conversationId: "new-1" });
    expect(await sent).toBe(true);
    expect(t.stored()).toBe("new-1");
    expect(t.c.state.sending).toBe(false);
    expect(t.count("/chat/conversations/new-1")).toBe(1);
  });

  it("refuses a blank question, a second send while one is on its way, and a send while the assistant works", async () => {
    const t = chat();
    t.c.open();
    expect(await t.c.send("   ")).toBe(false);
    t.last("/chat/conversations/conv-1").answer.resolve(working);
    await flush();
    expect(await t.c.send("encore ?")).toBe(false);
    t.c.newConversation();
    const first = t.c.send("une");
    expect(await t.c.send("deux")).toBe(false);
    t.last("/chat/conversations").answer.resolve({ conversationId: "c2" });
    await first;
    expect(t.calls.filter((x) => x.method === "POST")).toHaveLength(1);
  });

  it("posts to the current conversation's messages and shows a failure with its text", async () => {
    const t = chat();
    const sent = t.c.send("q");
    const post = t.last("/chat/conversations/conv-1/messages");
    post.answer.reject("Synchronisation non activée");
    expect(await sent).toBe(false);
    expect(t.c.state.error).toBe("Synchronisation non activée");
    expect(t.c.state.sending).toBe(false);
  });
});

describe("saving to notes", () => {
  it("shows the folder it was saved in", async () => {
    const t = chat();
    const saving = t.c.saveToNotes();
    t.last("/chat/conversations/conv-1/save-to-notes").answer.resolve({ folder: "Ombix" });
    await saving;
    expect(t.c.state.saved).toBe("Conversation enregistrée dans Halvex Notes (« Ombix »).");
  });
});
