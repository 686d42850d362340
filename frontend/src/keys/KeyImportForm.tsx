// An existing private-key file read and stored by the core; the file itself is left as it is.
import { useEffect, useRef, useState } from "react";
import { getBackend, isDesktopShell } from "../api/backend";
import type { LocalSshKey } from "../api/types";
import { fieldProps } from "../components/Modal";
import { importNamePlaceholder, localKeyLabel, passphraseNeeded, unlistedPath } from "../core/keyRules";
import { errorText } from "../core/vaultDoc";
import { useAppStore } from "../store/appStore";

export function KeyImportForm({ onDone }: { onDone: () => void }) {
  const [files, setFiles] = useState<LocalSshKey[]>([]);
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    getBackend()
      .listSshKeys()
      .then((list) => {
        if (live.current) setFiles(list);
      })
      .catch(() => {
        // no local list: the file dialog or nothing
      });
    return () => {
      live.current = false;
    };
  }, []);

  const needsPassphrase = passphraseNeeded(path, files);
  const other = unlistedPath(path, files);

  const browse = async () => {
    try {
      const chosen = await getBackend().openFileDialog({ multiple: false, title: "Choisir une clé privée" });
      if (chosen && live.current) setPath(chosen);
    } catch {
      // the dialog could not open: nothing chosen
    }
  };

  const submit = async () => {
    setRunning(true);
    setError(null);
    try {
      const key = await getBackend().importSshKey(path, needsPassphrase ? passphrase : "", name);
      useAppStore.getState().pushToast(`Clé « ${key.name} » importée dans le coffre`);
      if (live.current) onDone();
    } catch (e) {
      if (!live.current) return;
      setError(errorText(e, "Import impossible"));
      setRunning(false);
    }
  };

  return (
    <form
      className="key-form"
      aria-label="Importer une clé existante"
      onSubmit={(e) => {
        e.preventDefault();
        if (path && !running) void submit();
      }}
    >
      <div className="key-field">
        <label className="field-label" htmlFor="key-import-path">
          Clé privée
        </label>
        <div className="key-inline">
          <select id="key-import-path" className="select-input" value={path} onChange={(e) => setPath(e.target.value)}>
            <option value="">— Choisir dans ~/.ssh —</option>
            {files.map((f) => (
              <option key={f.path} value={f.path}>
                {localKeyLabel(f)}
              </option>
            ))}
            {other && <option value={other}>{other}</option>}
          </select>
          {isDesktopShell() && (
            <button type="button" className="btn btn-ghost btn-sm" disabled={running} onClick={() => void browse()}>
              Parcourir…
            </button>
          )}
        </div>
      </div>
      <div className="key-form-row">
        <label className="key-field">
          <span className="field-label">Nom dans le coffre</span>
          <input
            className="text-input"
            value={name}
            placeholder={importNamePlaceholder(path, files)}
            onChange={(e) => setName(e.target.value)}
            {...fieldProps}
          />
        </label>
        <label className="key-field">
          <span className="field-label">
            Phrase de passe{!needsPassphrase && <span className="field-hint"> (aucune)</span>}
          </span>
          <input
            type="password"
            className="text-input"
            value={needsPassphrase ? passphrase : ""}
            disabled={!needsPassphrase}
            onChange={(e) => setPassphrase(e.target.value)}
            {...fieldProps}
          />
        </label>
      </div>
      <p className="key-hint">
        La clé est déchiffrée puis rangée dans le coffre (qui la protège) ; le fichier d'origine n'est pas modifié.
      </p>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <div className="key-form-actions">
        <button type="button" className="btn btn-ghost btn-sm" disabled={running} onClick={onDone}>
          Annuler
        </button>
        <button type="submit" className="btn btn-primary btn-sm" disabled={!path || running}>
          {running ? "Import…" : "Importer"}
        </button>
      </div>
    </form>
  );
}
