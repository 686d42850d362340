// "Halvex Ombix": questions about the infrastructure to the agent server's assistant. Messages
// are shown as plain text, never as markup.
import { useEffect, useRef, useState } from "react";
import { getBackend } from "../api/backend";
import { Modal } from "../components/Modal";
import { QUESTION_MAX, canSendQuestion, messageMeta, progressText } from "../core/ombixChat";
import { STORAGE_KEYS, readPref, removePref, writePref } from "../prefs/storage";
import { IconAgent, IconClose } from "../theme/icons";
import { ChatController, type ChatState } from "./chatController";
import "./agent.css";

export function OmbixChat({ onClose }: { onClose: () => void }) {
  const [state, setState] = useState<ChatState | null>(null);
  const [question, setQuestion] = useState("");
  const ctrl = useRef<ChatController | null>(null);
  const thread = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const c = new ChatController({
      request: (method, path, body) => getBackend().ombixRequest(method, path, body),
      loadId: () => readPref(STORAGE_KEYS.ombixConversation),
      storeId: (id) => writePref(STORAGE_KEYS.ombixConversation, id),
      removeId: () => removePref(STORAGE_KEYS.ombixConversation),
      onChange: setState,
    });
    ctrl.current = c;
    setState(c.state);
    c.open();
    return () => c.close();
  }, []);

  useEffect(() => {
    const el = thread.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state?.messages, state?.progress]);

  if (!state) return null;
  const busy = state.progress !== null;
  const canSend = canSendQuestion(question, state.sending, state.progress);
  const submit = () => {
    const c = ctrl.current;
    if (!c || !canSend) return;
    void c.send(question).then((ok) => ok && setQuestion(""));
  };
  const hasAnswer = state.messages.some((m) => m.role === "assistant");

  return (
    <Modal label="Halvex Ombix" onCancel={onClose} className="settings-modal ombix-modal">
      <div className="agent-header">
        <h2 className="modal-title">
          <IconAgent size={16} /> Ombix <span className="agent-hint">IA d’exploitation du homelab</span>
        </h2>
        <button type="button" className="btn-icon" aria-label="Fermer Ombix" onClick={onClose}>
          <IconClose size={16} />
        </button>
      </div>
      <div className="ombix-thread" ref={thread}>
        {state.messages.length === 0 && !busy ? (
          <p className="agent-hint">
            Posez une question sur l’infrastructure (« docker-vm répond-il ? », « quel NAS est presque plein ? »). Ombix
            consulte l’état réel et peut proposer des corrections, à valider dans Ombix.
          </p>
        ) : null}
        {state.messages.map((m) => (
          <div key={m.id} className={`ombix-msg ombix-msg-${m.role}`}>
            <div className="ombix-msg-text">{m.content}</div>
            {m.role === "assistant" && messageMeta(m) ? <div className="ombix-msg-meta">{messageMeta(m)}</div> : null}
          </div>
        ))}
        {state.progress ? <div className="ombix-msg ombix-progress">{progressText(state.progress)}</div> : null}
      </div>
      {state.error ? <p className="agent-error" role="alert">{state.error}</p> : null}
      {state.saved ? (
        <p className="ombix-saved" role="status">
          <span className="ombix-dot" aria-hidden="true" /> {state.saved}
        </p>
      ) : null}
      <form
        className="ombix-composer"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <input
          aria-label="Question"
          value={question}
          maxLength={QUESTION_MAX}
          placeholder={busy ? "Ombix répond…" : "Votre question à Ombix…"}
          disabled={busy}
          autoFocus
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          onChange={(e) => setQuestion(e.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={!canSend}>
          Envoyer
        </button>
      </form>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" disabled={!state.conversationId} onClick={() => ctrl.current?.newConversation()}>
          Nouvelle conversation
        </button>
        {state.notesOffered && hasAnswer ? (
          <button type="button" className="btn" onClick={() => void ctrl.current?.saveToNotes()}>
            Enregistrer dans Notes
          </button>
        ) : null}
      </div>
    </Modal>
  );
}
