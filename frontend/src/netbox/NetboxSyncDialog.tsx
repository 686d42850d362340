// "Synchroniser … vers NetBox": a dry run when the dialog opens (and when the sub-folder switch
// changes), then the applied run on request. Only the latest run's answer is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { ExternalLink, X } from "lucide-react";
import { getBackend } from "../api/backend";
import type { NetboxItem, NetboxSyncReport } from "../api/types";
import { Modal } from "../components/Modal";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { errorText, folderPath } from "../core/vaultDoc";
import { dialogOf, useAppStore } from "../store/appStore";
import {
  addressLine,
  applyLabel,
  appliedNotice,
  canApply,
  reportChips,
  ROW_BADGE,
  ROW_STATE,
  scopeText,
  type RunPhase,
} from "./netboxReport";
import "./netbox.css";

const DESCRIPTION =
  "Chaque équipement devient une adresse IP dans l’IPAM de NetBox (un nom d’hôte est résolu par DNS). Une adresse déjà présente est mise à jour — description, nom DNS, étiquette — sans toucher au reste ; une nouvelle prend le masque du préfixe NetBox qui la contient. Rien n’est jamais supprimé dans NetBox.";

/** Shown while the store has a NetBox target. */
export function NetboxSyncDialog() {
  const target = useAppStore((s) => dialogOf(s.dialog, "netboxSync"));
  const open = useAppStore((s) => s.vault !== null);
  if (!target || !open) return null;
  return <NetboxSyncPanel folderId={target.folderId} />;
}

function NetboxSyncPanel({ folderId }: { folderId: string | null }) {
  const folders = useAppStore((s) => s.vault?.folders ?? []);
  const configured = useAppStore((s) => Boolean(s.vault?.settings?.netbox?.url?.trim()));
  const store = useAppStore.getState;
  const [recursive, setRecursive] = useState(true);
  const [report, setReport] = useState<NetboxSyncReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [phase, setPhase] = useState<RunPhase>(null);
  const latest = useRef(0);

  const hasSubfolders = folderId !== null && folders.some((f) => f.parentId === folderId);
  const scope = scopeText(folderId === null ? null : folderPath(folders, folderId));
  const busy = phase !== null;
  const close = () => {
    if (!busy) store().closeNetboxSync();
  };

  const preview = useCallback(
    (withSubfolders: boolean) => {
      const run = ++latest.current;
      setPhase("preview");
      setError(null);
      setReport(null);
      getBackend()
        .netboxSync(folderId, withSubfolders, false)
        .then(
          (r) => {
            if (latest.current === run) setReport(r);
          },
          (e: unknown) => {
            if (latest.current === run) setError(errorText(e, "Aperçu impossible"));
          },
        )
        .finally(() => {
          if (latest.current === run) setPhase(null);
        });
    },
    [folderId],
  );

  useEffect(() => {
    if (configured) preview(recursive);
  }, [configured, recursive, preview]);
  // Answers that come back after the dialog closed are dropped.
  useEffect(
    () => () => {
      latest.current++;
    },
    [],
  );

  const apply = () => {
    const run = ++latest.current;
    setPhase("apply");
    setError(null);
    getBackend()
      .netboxSync(folderId, recursive, true)
      .then(
        (r) => {
          if (latest.current !== run) return;
          setReport(r);
          store().pushToast(appliedNotice(r));
        },
        (e: unknown) => {
          if (latest.current === run) setError(errorText(e, "Synchronisation impossible"));
        },
      )
      .finally(() => {
        if (latest.current === run) setPhase(null);
      });
  };

  const title = `Synchroniser ${scope} vers NetBox`;
  return (
    <Modal label={title} onCancel={close} className="keys-modal netbox-modal" busy={busy}>
      <div className="netbox-header">
        <h2 className="modal-title">{title}</h2>
        <button type="button" className="btn-icon" aria-label="Fermer la fenêtre NetBox" disabled={busy} onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="modal-desc">{DESCRIPTION}</p>
      {!configured ? (
        <p className="error-text" role="alert">
          NetBox n’est pas configuré : renseignez son adresse et un jeton d’API dans Paramètres → NetBox.
        </p>
      ) : (
        <>
          {hasSubfolders && (
            <div className="netbox-switch">
              <span>Inclure les sous-dossiers</span>
              {/* A preview may be replaced by the next one; only an applied run holds the switch. */}
              <ToggleSwitch
                checked={recursive}
                label="Inclure les sous-dossiers"
                disabled={phase === "apply"}
                onChange={setRecursive}
              />
            </div>
          )}
          {phase === "preview" && <p className="netbox-busy">Interrogation de NetBox…</p>}
          {error && (
            <p className="error-text" role="alert">
              {error}
            </p>
          )}
          {report && <ReportView report={report} />}
        </>
      )}
      <div className="modal-actions">
        {configured &&
          (report?.applied ? (
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => preview(recursive)}>
              Nouvel aperçu
            </button>
          ) : (
            <button type="button" className="btn btn-primary" disabled={!canApply(report, phase)} onClick={apply}>
              {applyLabel(report, phase)}
            </button>
          ))}
        <button type="button" className="btn btn-ghost" disabled={busy} onClick={close}>
          Fermer
        </button>
      </div>
    </Modal>
  );
}

function ReportView({ report }: { report: NetboxSyncReport }) {
  return (
    <div className="netbox-report">
      <div className="netbox-chips">
        {reportChips(report).map((c) => (
          <span key={c.action + c.text} className={`netbox-chip ${c.action}`}>
            {c.text}
          </span>
        ))}
      </div>
      {report.notes.map((n, i) => (
        <p key={i} className="netbox-note">
          {n}
        </p>
      ))}
      <ul className="netbox-items" aria-label="Lignes du rapport">
        {report.items.map((item, i) => (
          <NetboxItemRow key={i} item={item} />
        ))}
      </ul>
    </div>
  );
}

export function NetboxItemRow({ item }: { item: NetboxItem }) {
  const url = item.url;
  return (
    <li className={`netbox-item state-${ROW_STATE[item.action]}`} data-action={item.action}>
      <span className={`netbox-dot ${ROW_STATE[item.action]}`} aria-hidden="true" />
      <div className="netbox-item-body">
        <div className="netbox-item-names">{item.names.join(" · ")}</div>
        <div className="netbox-item-address mono">{addressLine(item)}</div>
        <div className="netbox-item-detail">
          <span className={`netbox-badge ${item.action}`}>{ROW_BADGE[item.action]}</span>
          <span>{item.detail}</span>
          {url && (
            <button
              type="button"
              className="btn btn-ghost btn-sm netbox-open"
              onClick={() => {
                getBackend()
                  .openExternal(url)
                  .catch(() => {});
              }}
            >
              <ExternalLink size={13} aria-hidden="true" />
              Ouvrir dans NetBox
            </button>
          )}
        </div>
      </div>
    </li>
  );
}
