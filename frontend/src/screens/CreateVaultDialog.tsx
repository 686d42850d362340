import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAppStore } from "../store/appStore";
import { fileNameOf } from "../core/fileName";

const MIN_PASSWORD = 4;

export function CreateVaultDialog({ path, onClose }: { path: string; onClose: () => void }) {
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    first.current?.focus();
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating) return;
    if (Array.from(password).length < MIN_PASSWORD) {
      setError("Le mot de passe doit contenir au moins 4 caractères");
      return;
    }
    if (password !== confirm) {
      setError("Les mots de passe ne correspondent pas");
      return;
    }
    setError(null);
    setCreating(true);
    try {
      await useAppStore.getState().createVault(path, password);
    } catch {
      if (!alive.current) return;
      setError("Impossible de créer la base");
      setCreating(false);
    }
  };

  const field = { autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !creating) onClose();
      }}
    >
      <form className="modal" role="dialog" aria-modal="true" aria-label="Créer une nouvelle base" onSubmit={submit}>
        <h2 className="modal-title">Créer une nouvelle base</h2>
        <p className="modal-desc">
          La base est un fichier chiffré unique et portable (Argon2id + AES-256-GCM), protégé par un mot de passe maître.
        </p>
        <div className="unlock-target create-file" title={path}>
          <span className="unlock-target-label">Fichier</span>
          <span className="unlock-target-name mono">{fileNameOf(path)}</span>
        </div>
        <label className="field-label" htmlFor="create-password">
          Mot de passe maître
        </label>
        <input
          id="create-password"
          ref={first}
          className="text-input"
          type="password"
          autoComplete="new-password"
          {...field}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <label className="field-label" htmlFor="create-confirm">
          Confirmer le mot de passe
        </label>
        <input
          id="create-confirm"
          className="text-input"
          type="password"
          autoComplete="new-password"
          {...field}
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
        />
        {error ? (
          <p className="error-text" role="alert">
            {error}
          </p>
        ) : null}
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" disabled={creating} onClick={onClose}>
            Annuler
          </button>
          <button type="submit" className="btn btn-primary" disabled={creating}>
            {creating ? "Création…" : "Créer"}
          </button>
        </div>
      </form>
    </div>
  );
}
