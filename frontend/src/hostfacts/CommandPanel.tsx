// Side panel of an SSH tab: the commands typed in this connection's terminal and the saved ones.
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { Trash2, X } from "lucide-react";
import { useAppStore } from "../store/appStore";
import { historyFor } from "../core/vaultDoc";
import { filterHistory, filterSnippets, relativeTime } from "../core/commandPanel";
import type { Snippet } from "../core/vaultTypes";
import { ConfirmDialog } from "../components/ConfirmDialog";
import type { CommandPanelTab } from "../sessions/sshViewSlots";
import { IconBookmark, IconClose, IconPencil, IconPlus, IconRun } from "../theme/icons";


type Props = {
  connectionId: string;
  tab: CommandPanelTab;
  onTab(tab: CommandPanelTab): void;
  /** Pastes the text into the terminal, and presses Enter when run is true. */
  send(text: string, run: boolean): void;
  onClose(): void;
};

/** `opened` tells one opening of the form from the next, so each starts afresh (focus on the name). */
type Form = { id: string | null; name: string; command: string; opened: number };

const HINT = "Clic : insérer · Entrée ou ▶ : exécuter";
const EMPTY_HISTORY =
  "Les commandes tapées dans ce terminal apparaîtront ici, sur tous vos appareils. Une commande précédée d'une espace n'est pas retenue.";
const EMPTY_SNIPPETS =
  "Enregistrez ici les commandes que vous utilisez souvent : elles sont disponibles dans tous les terminaux et synchronisées entre vos appareils.";
const NO_MATCH = "Aucune commande ne correspond.";

const noAssist = { autoComplete: "off", autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

export function CommandPanel({ connectionId, tab, onTab, send, onClose }: Props) {
  const histories = useAppStore((s) => s.vault?.history);
  const snippets = useAppStore((s) => s.vault?.snippets);
  const [filter, setFilter] = useState("");
  const [form, setForm] = useState<Form | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  const entries = useMemo(() => historyFor(histories, connectionId), [histories, connectionId]);
  const saved = snippets ?? [];
  const shownHistory = useMemo(() => filterHistory(entries, filter), [entries, filter]);
  const shownSnippets = useMemo(() => filterSnippets(saved, filter), [saved, filter]);

  const rowKeys = (command: string) => (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Enter" || e.target !== e.currentTarget) return;
    e.preventDefault();
    send(command, true);
  };
  const act = (f: () => void) => (e: { stopPropagation(): void }) => {
    e.stopPropagation();
    f();
  };
  const [openings, setOpenings] = useState(0);
  const open = (f: Omit<Form, "opened">) => {
    setForm({ ...f, opened: openings + 1 });
    setOpenings(openings + 1);
  };
  const openForm = (f: Omit<Form, "opened">) => {
    open(f);
    onTab("snippets");
  };
  const submit = () => {
    if (!form || !form.command.trim()) return;
    const store = useAppStore.getState();
    if (form.id) store.updateSnippet(form.id, { name: form.name, command: form.command });
    else store.addSnippet(form.name, form.command);
    setForm(null);
  };

  const list =
    tab === "history" ? (
      entries.length === 0 ? (
        <p className="command-empty">{EMPTY_HISTORY}</p>
      ) : shownHistory.length === 0 ? (
        <p className="command-empty">{NO_MATCH}</p>
      ) : (
        <ul className="command-list">
          {shownHistory.map((e) => (
            <li
              key={e.command}
              className="command-row"
              tabIndex={0}
              title={`${e.command}\n${HINT}`}
              onClick={() => send(e.command, false)}
              onKeyDown={rowKeys(e.command)}
            >
              <code className="command-text">{e.command}</code>
              <span className="command-time">{relativeTime(e.at, now)}</span>
              <span className="command-actions">
                <button type="button" className="btn-icon" aria-label="Exécuter" title="Exécuter" onClick={act(() => send(e.command, true))}>
                  <IconRun size={13} />
                </button>
                <button
                  type="button"
                  className="btn-icon"
                  aria-label="Enregistrer dans les commandes"
                  title="Enregistrer dans les commandes"
                  onClick={act(() => openForm({ id: null, name: "", command: e.command }))}
                >
                  <IconBookmark size={13} />
                </button>
                <button
                  type="button"
                  className="btn-icon"
                  aria-label="Retirer de l'historique"
                  title="Retirer de l'historique"
                  onClick={act(() => useAppStore.getState().removeHistoryEntry(connectionId, e.command))}
                >
                  <X size={13} aria-hidden />
                </button>
              </span>
            </li>
          ))}
        </ul>
      )
    ) : saved.length === 0 ? (
      <p className="command-empty">{EMPTY_SNIPPETS}</p>
    ) : shownSnippets.length === 0 ? (
      <p className="command-empty">{NO_MATCH}</p>
    ) : (
      <ul className="command-list">
        {shownSnippets.map((s: Snippet) => (
          <li
            key={s.id}
            className="command-row snippet-row"
            tabIndex={0}
            title={`${s.command}\n${HINT}`}
            onClick={() => send(s.command, false)}
            onKeyDown={rowKeys(s.command)}
          >
            <span className="snippet-name">{s.name}</span>
            <code className="command-text">{s.command}</code>
            <span className="command-actions">
              <button type="button" className="btn-icon" aria-label="Exécuter" title="Exécuter" onClick={act(() => send(s.command, true))}>
                <IconRun size={13} />
              </button>
              <button
                type="button"
                className="btn-icon"
                aria-label="Modifier"
                title="Modifier"
                onClick={act(() => open({ id: s.id, name: s.name, command: s.command }))}
              >
                <IconPencil size={13} />
              </button>
              <button
                type="button"
                className="btn-icon"
                aria-label="Supprimer"
                title="Supprimer"
                onClick={act(() => useAppStore.getState().deleteSnippet(s.id))}
              >
                <Trash2 size={13} aria-hidden />
              </button>
            </span>
          </li>
        ))}
      </ul>
    );

  return (
    <aside className="command-panel" aria-label="Commandes">
      <div className="command-panel-head">
        <div className="segmented" role="group">
          <button type="button" className={tab === "history" ? "active" : ""} aria-pressed={tab === "history"} onClick={() => onTab("history")}>
            Historique
          </button>
          <button type="button" className={tab === "snippets" ? "active" : ""} aria-pressed={tab === "snippets"} onClick={() => onTab("snippets")}>
            Commandes
          </button>
        </div>
        <button type="button" className="btn-icon" aria-label="Fermer le panneau" title="Fermer le panneau" onClick={onClose}>
          <IconClose size={14} />
        </button>
      </div>
      <input
        className="text-input command-filter"
        type="search"
        aria-label="Filtrer"
        placeholder={tab === "history" ? "Filtrer l'historique…" : "Filtrer les commandes…"}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        {...noAssist}
      />
      {tab === "snippets" && form && (
        <form
          key={form.opened}
          className="snippet-form"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <input
            className="text-input"
            aria-label="Nom de la commande"
            placeholder="Nom (facultatif)"
            value={form.name}
            autoFocus
            onChange={(e) => setForm({ ...form, name: e.target.value })}
            {...noAssist}
          />
          <textarea
            className="text-input mono"
            aria-label="Commande"
            rows={3}
            placeholder="Commande, ex. sudo systemctl restart nginx"
            value={form.command}
            onChange={(e) => setForm({ ...form, command: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                submit();
              }
            }}
            {...noAssist}
          />
          <div className="snippet-form-actions">
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => setForm(null)}>
              Annuler
            </button>
            <button type="submit" className="btn btn-primary btn-sm" disabled={!form.command.trim()}>
              Enregistrer
            </button>
          </div>
        </form>
      )}
      <div className="command-panel-body">{list}</div>
      <div className="command-panel-foot">
        {tab === "history" ? (
          <button type="button" className="btn btn-ghost btn-sm" disabled={entries.length === 0} onClick={() => setConfirmClear(true)}>
            <Trash2 size={13} aria-hidden /> Effacer l'historique
          </button>
        ) : (
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => open({ id: null, name: "", command: "" })}>
            <IconPlus size={13} /> Nouvelle commande
          </button>
        )}
      </div>
      {confirmClear && (
        <ConfirmDialog
          title="Effacer l'historique ?"
          message="Toutes les commandes retenues pour cette connexion seront oubliées, sur tous vos appareils synchronisés."
          confirmLabel="Effacer"
          onCancel={() => setConfirmClear(false)}
          onConfirm={() => {
            setConfirmClear(false);
            useAppStore.getState().clearHistory(connectionId);
          }}
        />
      )}
    </aside>
  );
}
