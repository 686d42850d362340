// A new key made in the core and stored in the vault; the store takes the new vault from the
// core's "applied" event, so only the key's id and name are kept here.
import { useEffect, useRef, useState } from "react";
import { getBackend } from "../api/backend";
import type { VaultSshKey } from "../api/types";
import { fieldProps } from "../components/Modal";
import { defaultKeyName, generateButtonLabel, generateHint, generateKeyName, type KeyKind } from "../core/keyRules";
import { errorText } from "../core/vaultDoc";
import { useAppStore } from "../store/appStore";

export type NewKey = Pick<VaultSshKey, "id" | "name">;

export function KeyGenerateForm({ onDone, compact = false }: { onDone: (key?: NewKey) => void; compact?: boolean }) {
  const [name, setName] = useState("");
  const [comment, setComment] = useState("halvex-remote");
  const [kind, setKind] = useState<KeyKind>("ed25519");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    if (!compact) nameField.current?.focus();
    return () => {
      live.current = false;
    };
  }, [compact]);

  const generate = async () => {
    setRunning(true);
    setError(null);
    try {
      const key = await getBackend().generateSshKey(generateKeyName(name, kind), kind, comment);
      useAppStore.getState().pushToast(`Clé « ${key.name} » créée dans le coffre`);
      if (live.current) onDone({ id: key.id, name: key.name });
    } catch (e) {
      if (!live.current) return;
      setError(errorText(e, "Génération impossible"));
      setRunning(false);
    }
  };

  return (
    <form
      className={"key-form" + (compact ? " key-form-compact" : "")}
      aria-label="Nouvelle clé"
      onSubmit={(e) => {
        e.preventDefault();
        if (!running) void generate();
      }}
    >
      <div className="key-form-row">
        <label className="key-field">
          <span className="field-label">Nom</span>
          <input
            ref={nameField}
            className="text-input"
            value={name}
            placeholder={defaultKeyName(kind)}
            onChange={(e) => setName(e.target.value)}
            {...fieldProps}
          />
        </label>
        <label className="key-field">
          <span className="field-label">Commentaire</span>
          <input className="text-input" value={comment} onChange={(e) => setComment(e.target.value)} {...fieldProps} />
        </label>
      </div>
      <div className="key-field">
        <span className="field-label">Type</span>
        <div className="key-choice" role="group" aria-label="Type">
          {(
            [
              ["ed25519", "Ed25519"],
              ["rsa", "RSA 4096"],
            ] as const
          ).map(([k, label]) => (
            <button
              key={k}
              type="button"
              className={kind === k ? "active" : ""}
              aria-pressed={kind === k}
              disabled={running}
              onClick={() => setKind(k)}
            >
              {label}
            </button>
          ))}
        </div>
        <p className="key-hint">{generateHint(kind)}</p>
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <div className="key-form-actions">
        <button type="button" className="btn btn-ghost btn-sm" disabled={running} onClick={() => onDone()}>
          Annuler
        </button>
        <button type="submit" className="btn btn-primary btn-sm" disabled={running}>
          {generateButtonLabel(kind, running)}
        </button>
      </div>
    </form>
  );
}
