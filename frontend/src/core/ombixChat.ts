// Rules and texts of the Ombix assistant chat, apart from its view and its timers.

export const CHAT_POLL_MS = 1_500;
export const QUESTION_MAX = 8_000;

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  engine?: string;
  durationMs?: number;
}

export interface ChatProgress {
  engine?: string;
  tools: string[];
}

export interface Conversation {
  messages: ChatMessage[];
  progress: ChatProgress | null;
}

const ENGINE_LABELS: Record<string, string> = {
  "claude-code": "Claude Code",
  "ollama-vm": "Ollama VM",
  "ollama-pc": "Ollama PC",
  "claude-api": "API Claude",
  "openai-api": "API OpenAI",
};

export function engineLabel(id: string): string {
  return Object.prototype.hasOwnProperty.call(ENGINE_LABELS, id) ? ENGINE_LABELS[id] : id;
}

/** The line under an assistant message: engine label, then the time it took. */
export function messageMeta(m: Pick<ChatMessage, "engine" | "durationMs">): string {
  const parts = [m.engine ? engineLabel(m.engine) : ""];
  if (typeof m.durationMs === "number" && Number.isFinite(m.durationMs)) parts.push(` · ${(m.durationMs / 1000).toFixed(1)} s`);
  return parts.join("");
}

export function progressText(p: ChatProgress): string {
  const who = p.engine ? `${engineLabel(p.engine)} réfléchit` : "Choix du moteur";
  const tools = p.tools.length > 0 ? ` · consulte ${p.tools.slice(-3).join(", ")}` : "";
  return `${who}${tools}…`;
}

/** A read failure that means the conversation no longer exists on the server. */
export function isConversationGone(text: string): boolean {
  return /introuvable|not_found|404/i.test(text);
}

export function canSendQuestion(question: string, sending: boolean, progress: ChatProgress | null): boolean {
  return question.trim() !== "" && !sending && progress === null;
}

export function savedNotice(folder: unknown): string {
  return `Conversation enregistrée dans Halvex Notes (« ${typeof folder === "string" ? folder : ""} »).`;
}

/** Reads a conversation reply, keeping only what the chat shows; anything malformed is left out. */
export function readConversation(reply: unknown): Conversation {
  const r = (reply && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  const messages: ChatMessage[] = [];
  if (Array.isArray(r.messages)) {
    r.messages.forEach((m, i) => {
      if (!m || typeof m !== "object") return;
      const o = m as Record<string, unknown>;
      messages.push({
        id: typeof o.id === "string" || typeof o.id === "number" ? String(o.id) : `#${i}`,
        role: typeof o.role === "string" ? o.role : "assistant",
        content: typeof o.content === "string" ? o.content : "",
        ...(typeof o.engine === "string" ? { engine: o.engine } : {}),
        ...(typeof o.durationMs === "number" ? { durationMs: o.durationMs } : {}),
      });
    });
  }
  let progress: ChatProgress | null = null;
  if (r.progress && typeof r.progress === "object") {
    const p = r.progress as Record<string, unknown>;
    progress = {
      ...(typeof p.engine === "string" && p.engine ? { engine: p.engine } : {}),
      tools: Array.isArray(p.tools) ? p.tools.filter((t): t is string => typeof t === "string") : [],
    };
  }
  return { messages, progress };
}
