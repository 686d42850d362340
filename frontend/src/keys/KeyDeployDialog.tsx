// Installs one vault key on one or several SSH servers, one after the other, and switches the
// records whose key login was proven to key authentication in one save at the end.
import { useMemo, useState } from "react";
import { X } from "lucide-react";
import { getBackend } from "../api/backend";
import type { Connection, VaultSshKey } from "../api/types";
import { Modal } from "../components/Modal";
import {
  deployButtonLabel,
  deployTargets,
  deployTitle,
  ignoredTargetsText,
  initialDeployKey,
  keyOptionLabel,
  runKeyDeploy,
  targetAccount,
  type DeployRow,
} from "../core/keyRules";
import { useAppStore } from "../store/appStore";
import { KeyGenerateForm, type NewKey } from "./KeyGenerateForm";
import { RemoteKeysPanel } from "./RemoteKeysPanel";

const NO_KEYS: VaultSshKey[] = [];
const NO_CONNECTIONS: Connection[] = [];

function rowText(row: DeployRow | undefined): string {
  if (!row || row.state === "idle") return "";
  if (row.state === "running") return "Déploiement…";
  return row.text;
}

export function KeyDeployDialog({ connectionIds, onClose }: { connectionIds: string[]; onClose: () => void }) {
  const keys = useAppStore((s) => s.vault?.sshKeys ?? NO_KEYS);
  const connections = useAppStore((s) => s.vault?.connections ?? NO_CONNECTIONS);
  const { targets, ignored } = useMemo(() => deployTargets(connections, connectionIds), [connections, connectionIds]);
  const [keyId, setKeyId] = useState<string | null>(() => initialDeployKey(targets, keys));
  // A key just made here, until the vault that holds it arrives from the core.
  const [fresh, setFresh] = useState<NewKey | null>(null);
  const [generating, setGenerating] = useState(() => keys.length === 0);
  const [rows, setRows] = useState<Record<string, DeployRow>>({});
  const [running, setRunning] = useState(false);
  const [refresh, setRefresh] = useState(0);

  const single = targets.length === 1 ? targets[0] : null;
  // A chosen key deleted meanwhile gives way to the first one.
  const chosen = keyId && (keys.some((k) => k.id === keyId) || fresh?.id === keyId) ? keyId : (keys[0]?.id ?? null);
  const canDeploy = !running && !generating && chosen !== null && targets.length > 0;

  const close = () => {
    if (!running) onClose();
  };

  const deploy = async () => {
    if (!canDeploy || !chosen) return;
    setRunning(true);
    setRows({});
    const store = useAppStore.getState;
    const verified = await runKeyDeploy(
      targets.map((t) => t.id),
      chosen,
      {
        deploy: (id, k) => getBackend().deploySshKey(id, k),
        onRow: (id, row) => setRows((r) => ({ ...r, [id]: row })),
      },
    );
    if (verified.length > 0) store().applyKeyToConnections(verified, chosen);
    setRunning(false);
    setRefresh((n) => n + 1);
  };

  return (
    <Modal label={deployTitle(targets)} onCancel={close} className="keys-dialog" busy={running}>
      <div className="keys-header">
        <h2 className="modal-title">{deployTitle(targets)}</h2>
        <button type="button" className="btn-icon" aria-label="Fermer" disabled={running} onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      {targets.length === 0 ? (
        <p className="modal-desc">Aucune connexion SSH dans la sélection.</p>
      ) : (
        <p className="modal-desc">
          La clé publique est ajoutée à <code>~/.ssh/authorized_keys</code> avec les identifiants actuels de la fiche, puis
          une connexion par clé est testée : si elle réussit, la fiche passe en authentification par clé (le mot de passe
          reste enregistré).
        </p>
      )}
      <div className="keys-body">
        <section className="key-section" aria-label="Clé à déployer">
          <h3 className="key-section-title">Clé à déployer</h3>
          {generating ? (
            <KeyGenerateForm
              compact
              onDone={(k) => {
                setGenerating(false);
                if (k) {
                  setFresh(k);
                  setKeyId(k.id);
                }
              }}
            />
          ) : (
            <div className="key-inline">
              <select
                className="select-input"
                aria-label="Clé à déployer"
                value={chosen ?? ""}
                disabled={running}
                onChange={(e) => setKeyId(e.target.value || null)}
              >
                {chosen === null && <option value="">—</option>}
                {keys.map((k) => (
                  <option key={k.id} value={k.id}>
                    {keyOptionLabel(k)}
                  </option>
                ))}
                {fresh && !keys.some((k) => k.id === fresh.id) && <option value={fresh.id}>{fresh.name}</option>}
              </select>
              <button type="button" className="btn btn-ghost btn-sm" disabled={running} onClick={() => setGenerating(true)}>
                Nouvelle
              </button>
            </div>
          )}
        </section>
        {targets.length > 0 && (
          <section className="key-section" aria-label={single ? "Serveur" : `Serveurs (${targets.length})`}>
            <h3 className="key-section-title">{single ? "Serveur" : `Serveurs (${targets.length})`}</h3>
            <ul className="deploy-list">
              {targets.map((t) => {
                const row = rows[t.id];
                const state = row?.state ?? "idle";
                return (
                  <li key={t.id} className={`deploy-row deploy-${state}`} data-conn-id={t.id} data-state={state}>
                    <div className="deploy-target">
                      <span className="deploy-name">{t.name}</span>
                      <span className="deploy-host mono">{targetAccount(t)}</span>
                    </div>
                    <div className="deploy-state">{rowText(row)}</div>
                  </li>
                );
              })}
            </ul>
            {ignored > 0 && <p className="key-hint">{ignoredTargetsText(ignored)}</p>}
          </section>
        )}
        {targets.length === 0 && ignored > 0 && <p className="key-hint">{ignoredTargetsText(ignored)}</p>}
        {single && <RemoteKeysPanel connection={single} refresh={refresh} disabled={running} />}
      </div>
      <div className="modal-actions">
        <button
          type="button"
          className="btn btn-ghost"
          disabled={running}
          onClick={() => useAppStore.getState().setKeysManagerOpen(true)}
        >
          Gérer les clés
        </button>
        <button type="button" className="btn btn-ghost" disabled={running} onClick={close}>
          Fermer
        </button>
        <button type="button" className="btn btn-primary" disabled={!canDeploy} onClick={() => void deploy()}>
          {deployButtonLabel(targets.length, running)}
        </button>
      </div>
    </Modal>
  );
}
