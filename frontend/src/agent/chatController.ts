// The assistant chat's model: one current conversation, read again every 1.5 s while the
// assistant works. Each read belongs to a generation; changing the conversation, sending or
// closing starts a new one, so a late answer of an older read is dropped.
import { errorText } from "../core/vaultDoc";
import {
  CHAT_POLL_MS,
  canSendQuestion,
  isConversationGone,
  readConversation,
  savedNotice,
  type ChatMessage,
  type ChatProgress,
} from "../core/ombixChat";

export interface ChatState {
  conversationId: string | null;
  messages: ChatMessage[];
  progress: ChatProgress | null;
  sending: boolean;
  error: string | null;
  saved: string | null;
  notesOffered: boolean;
}

export interface ChatDeps {
  request(method: string, path: string, body?: unknown): Promise<unknown>;
  loadId(): string | null;
  storeId(id: string): void;
  removeId(): void;
  onChange(state: ChatState): void;
}

export class ChatController {
  state: ChatState;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private closed = false;

  constructor(private readonly d: ChatDeps) {
    this.state = {
      conversationId: d.loadId(),
      messages: [],
      progress: null,
      sending: false,
      error: null,
      saved: null,
      notesOffered: false,
    };
  }

  /** Asks the server's status, then reads the stored conversation. */
  open(): void {
    this.d.request("GET", "/status").then(
      (r) => {
        if (this.closed) return;
        this.set({ notesOffered: Boolean(r && typeof r === "object" && (r as Record<string, unknown>).notes) });
      },
      (e) => !this.closed && this.set({ error: errorText(e, "Ombix injoignable") }),
    );
    this.read();
  }

  close(): void {
    this.closed = true;
    this.cancelRead();
  }

  async send(question: string): Promise<boolean> {
    const s = this.state;
    if (this.closed || !canSendQuestion(question, s.sending, s.progress)) return false;
    const message = question.trim();
    this.set({ sending: true, error: null, saved: null });
    this.read();
    let ok = false;
    try {
      if (s.conversationId) {
        await this.d.request("POST", `/chat/conversations/${s.conversationId}/messages`, { message });
      } else {
        const r = (await this.d.request("POST", "/chat/conversations", { message })) as Record<string, unknown> | null;
        const id = r && typeof r.conversationId === "string" ? r.conversationId : "";
        if (!id) throw null;
        if (!this.closed) {
          this.d.storeId(id);
          this.set({ conversationId: id });
        }
      }
      ok = true;
    } catch (e) {
      if (!this.closed) this.set({ error: errorText(e, "Envoi impossible") });
    }
    if (this.closed) return ok;
    this.set({ sending: false });
    this.read();
    return ok;
  }

  async saveToNotes(): Promise<void> {
    const id = this.state.conversationId;
    if (!id || this.closed) return;
    this.set({ error: null, saved: null });
    try {
      const r = (await this.d.request("POST", `/chat/conversations/${id}/save-to-notes`)) as Record<string, unknown> | null;
      if (!this.closed) this.set({ saved: savedNotice(r?.folder) });
    } catch (e) {
      if (!this.closed) this.set({ error: errorText(e, "Enregistrement impossible") });
    }
  }

  newConversation(): void {
    this.cancelRead();
    this.d.removeId();
    this.set({ conversationId: null, messages: [], progress: null, saved: null });
  }

  private read(): void {
    this.cancelRead();
    const id = this.state.conversationId;
    if (!id || this.closed) return;
    const gen = this.generation;
    this.d.request("GET", `/chat/conversations/${id}`).then(
      (reply) => {
        if (gen !== this.generation || this.closed) return;
        const c = readConversation(reply);
        this.set({ messages: c.messages, progress: c.progress });
        if (c.progress) this.timer = setTimeout(() => gen === this.generation && this.readAgain(gen), CHAT_POLL_MS);
      },
      (e) => {
        if (gen !== this.generation || this.closed) return;
        const text = errorText(e, "Ombix injoignable");
        if (isConversationGone(text)) {
          this.d.removeId();
          this.set({ conversationId: null, messages: [], progress: null });
        } else this.set({ error: text });
      },
    );
  }

  private readAgain(gen: number): void {
    this.timer = undefined;
    if (gen === this.generation) this.read();
  }

  private cancelRead(): void {
    this.generation++;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private set(patch: Partial<ChatState>): void {
    this.state = { ...this.state, ...patch };
    this.d.onChange(this.state);
  }
}
