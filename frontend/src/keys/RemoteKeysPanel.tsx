// The keys that the server's ~/.ssh/authorized_keys holds for the record's account, matched to
// the vault's keys, with removal after confirmation.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { getBackend } from "../api/backend";
import type { Connection, RemoteAuthorizedKey, VaultSshKey } from "../api/types";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { authorizedKeyName, authorizedKeyShort, removedToast, removeKeyMessage } from "../core/keyRules";
import { errorText, keyTypeLabel } from "../core/vaultDoc";
import { useAppStore } from "../store/appStore";

const NO_KEYS: VaultSshKey[] = [];

export function RemoteKeysPanel({ connection, refresh, disabled }: { connection: Connection; refresh: number; disabled: boolean }) {
  const vaultKeys = useAppStore((s) => s.vault?.sshKeys ?? NO_KEYS);
  const [lines, setLines] = useState<RemoteAuthorizedKey[] | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<RemoteAuthorizedKey | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const connectionId = connection.id;
  // Only the latest read may fill the list.
  const readSeq = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const read = useCallback(async () => {
    const seq = ++readSeq.current;
    setReading(true);
    setError(null);
    try {
      const list = await getBackend().listRemoteKeys(connectionId);
      if (!live.current || seq !== readSeq.current) return;
      setLines(list);
    } catch (e) {
      if (!live.current || seq !== readSeq.current) return;
      setLines(null);
      setError(errorText(e, "Lecture des clés du serveur impossible"));
    } finally {
      if (live.current && seq === readSeq.current) setReading(false);
    }
  }, [connectionId]);

  useEffect(() => {
    void read();
  }, [read, refresh]);

  const remove = async (line: RemoteAuthorizedKey) => {
    setRemoving(line.body);
    const store = useAppStore.getState;
    try {
      const removed = await getBackend().removeRemoteKey(connectionId, line.body);
      if (line.usedByConnection) store().applyPasswordToConnection(connectionId);
      store().pushToast(removedToast(removed));
      if (live.current) void read();
    } catch (e) {
      store().pushToast(errorText(e, "Retrait impossible"));
    } finally {
      if (live.current) setRemoving(null);
    }
  };

  return (
    <section className="key-section" aria-label="Clés autorisées sur le serveur">
      <div className="key-section-head">
        <h3 className="key-section-title">Clés autorisées sur le serveur</h3>
        <button type="button" className="btn btn-ghost btn-sm" disabled={reading || disabled} onClick={() => void read()}>
          {reading ? "Lecture…" : "Actualiser"}
        </button>
      </div>
      {error ? (
        <p className="error-text" role="alert">
          {error}
        </p>
      ) : lines && lines.length === 0 ? (
        <p className="keys-empty">Aucune clé autorisée pour ce compte.</p>
      ) : lines ? (
        <ul className="remote-key-list">
          {lines.map((line, i) => {
            const name = authorizedKeyName(line, vaultKeys);
            return (
              <li key={`${line.body}:${i}`} className="remote-key-row" data-key-body={line.body}>
                <span className="remote-key-type">{keyTypeLabel(line.algorithm)}</span>
                <div className="key-row-text">
                  <div className="key-row-name">{name}</div>
                  <div className="key-row-detail key-details mono" title={line.fingerprint}>
                    {authorizedKeyShort(line)}
                  </div>
                </div>
                {line.vaultKeyId && <span className="key-badge">Coffre</span>}
                {line.usedByConnection && <span className="key-badge key-badge-used">Utilisée par la fiche</span>}
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  disabled={removing !== null || disabled}
                  onClick={() => setAsking(line)}
                >
                  {removing === line.body ? "Retrait…" : "Retirer"}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
      {asking &&
        createPortal(
          <ConfirmDialog
            title="Retirer cette clé du serveur ?"
            message={removeKeyMessage(authorizedKeyName(asking, vaultKeys), connection, asking.usedByConnection)}
            confirmLabel="Retirer"
            onCancel={() => setAsking(null)}
            onConfirm={() => {
              const line = asking;
              setAsking(null);
              void remove(line);
            }}
          />,
          document.body,
        )}
    </section>
  );
}
