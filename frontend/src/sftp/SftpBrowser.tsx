// The "Fichiers" view of an SSH tab: the server's files over the tab's own SFTP session.
import { memo, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Download, File, Folder, RefreshCw, Trash2, Upload } from "lucide-react";
import { getBackend, isDesktopShell } from "../api/backend";
import type { SftpEntry } from "../api/types";
import { useAppStore } from "../store/appStore";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { NameDialog } from "../components/NameDialog";
import { formatSftpDate, formatTransferSize, transferFigures, transferLabel, transferPercent } from "../core/sftpRules";
import { SftpBrowserModel, type SftpBrowserApi } from "./sftpBrowserModel";

export const SFTP_REFRESH_MS = 5000;

type Props = {
  connectionId: string;
  /** False while the tab or the "Fichiers" mode is out of sight. */
  shown: boolean;
  api?: SftpBrowserApi;
};

export function SftpBrowser({ connectionId, shown, api }: Props) {
  const [model] = useState(
    () => new SftpBrowserModel({ api: api ?? getBackend(), connectionId, pushToast: (m) => void useAppStore.getState().pushToast(m) }),
  );
  const s = useSyncExternalStore(model.subscribe, model.getState);
  const root = useRef<HTMLDivElement>(null);
  const desktop = isDesktopShell();
  const hasPath = s.path !== null;

  useEffect(() => {
    void model.start();
    return () => model.stop();
  }, [model]);

  useEffect(() => {
    if (!shown || !hasPath) return;
    const refresh = () => void model.refresh(document.visibilityState === "hidden");
    const timer = setInterval(refresh, SFTP_REFRESH_MS);
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, [model, shown, hasPath]);

  useEffect(() => {
    if (!shown || !desktop) return;
    const inside = (pos: { x: number; y: number } | null) => {
      const el = root.current;
      if (!pos || !el) return false;
      const r = el.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      const x = pos.x / ratio;
      const y = pos.y / ratio;
      return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    };
    const stop = getBackend().onFileDrag((e) => {
      if (e.type === "enter" || e.type === "over") model.setDropActive(inside(e.position));
      else if (e.type === "leave") model.setDropActive(false);
      else {
        model.setDropActive(false);
        if (inside(e.position)) void model.uploadDropped(e.paths);
      }
    });
    return () => {
      stop();
      model.setDropActive(false);
    };
  }, [model, shown, desktop]);

  const percent = s.progress ? transferPercent(s.progress) : null;
  const noPath = !hasPath;

  return (
    <div ref={root} className={"sftp-browser" + (s.dropActive ? " drop-active" : "")}>
      <div className="sftp-toolbar">
        <button
          type="button"
          className="toolbar-btn"
          aria-label="Dossier parent"
          title="Dossier parent"
          disabled={noPath || s.path === "/" || s.loading}
          onClick={() => void model.goUp()}
        >
          ↑
        </button>
        <span className="sftp-path" title={s.path ?? "…"}>
          {s.path ?? "…"}
        </span>
        <button type="button" className="toolbar-btn" disabled={s.loading || noPath} onClick={() => void model.reload()}>
          <RefreshCw size={14} aria-hidden /> Actualiser
        </button>
        <button type="button" className="toolbar-btn" disabled={s.busy || noPath} onClick={() => model.askNewFolder(true)}>
          <Folder size={14} aria-hidden /> Nouveau dossier
        </button>
        {desktop && (
          <>
            <button type="button" className="toolbar-btn" disabled={s.busy || noPath} onClick={() => void model.uploadFile()}>
              <Upload size={14} aria-hidden /> Envoyer…
            </button>
            <button type="button" className="toolbar-btn" disabled={s.busy || noPath} onClick={() => void model.uploadFolder()}>
              <Upload size={14} aria-hidden /> Envoyer un dossier…
            </button>
          </>
        )}
      </div>
      {s.progress && (
        <div className="sftp-progress" role="status" aria-label="Transfert en cours">
          <div className="sftp-progress-text">
            <span className="sftp-progress-name">{transferLabel(s.progress)}</span>
            <span className="sftp-progress-figures">{transferFigures(s.progress)}</span>
          </div>
          {percent === null ? (
            <progress className="sftp-progress-bar" max={100} />
          ) : (
            <progress className="sftp-progress-bar" max={100} value={Math.min(100, percent)} />
          )}
        </div>
      )}
      {s.error !== null ? (
        <div className="sftp-error" role="alert">
          {s.error}
        </div>
      ) : (
        <SftpList model={model} entries={s.entries} loading={s.loading} busy={s.busy} desktop={desktop} />
      )}
      {s.dropActive && <div className="sftp-drop-overlay">Déposer pour envoyer dans {s.path ?? "…"}</div>}
      {s.renaming && (
        <NameDialog
          title="Renommer"
          label="Nouveau nom"
          initial={s.renaming.name}
          confirmLabel="Renommer"
          onCancel={() => model.askRename(null)}
          onConfirm={(name) => void model.rename(s.renaming!, name)}
        />
      )}
      {s.creating && (
        <NameDialog
          title="Nouveau dossier"
          label="Nom du dossier"
          initial="nouveau-dossier"
          confirmLabel="Créer"
          onCancel={() => model.askNewFolder(false)}
          onConfirm={(name) => void model.makeFolder(name)}
        />
      )}
      {s.confirmDelete && (
        <ConfirmDialog
          title="Supprimer le dossier ?"
          message={`« ${s.confirmDelete.name} » et tout son contenu seront supprimés définitivement du serveur.`}
          confirmLabel="Supprimer"
          onCancel={() => model.askDelete(null)}
          onConfirm={() => void model.remove(s.confirmDelete!)}
        />
      )}
    </div>
  );
}

type ListProps = { model: SftpBrowserModel; entries: SftpEntry[]; loading: boolean; busy: boolean; desktop: boolean };

// Drawn again only when its inputs change: a refresh with the same listing keeps the same entries.
const SftpList = memo(function SftpList({ model, entries, loading, busy, desktop }: ListProps) {
  if (entries.length === 0) return <div className="sftp-empty">{loading ? "Chargement…" : "Dossier vide"}</div>;
  return (
    <div className="sftp-list" role="list">
      {entries.map((e) => (
        <div
          key={e.path}
          role="listitem"
          className={"sftp-row" + (e.isDir ? " is-dir" : "")}
          data-path={e.path}
          onDoubleClick={() => model.open(e)}
        >
          <button type="button" className="sftp-name" onClick={() => model.open(e)}>
            {e.isDir ? <Folder size={15} aria-hidden className="sftp-icon" /> : <File size={15} aria-hidden className="sftp-icon" />}
            <span className="sftp-name-text">{e.name}</span>
            {e.isSymlink && <span className="sftp-link-badge">lien</span>}
          </button>
          <span className="sftp-size">{e.isDir ? "" : formatTransferSize(e.size)}</span>
          <span className="sftp-date">{formatSftpDate(e.modified)}</span>
          <span className="sftp-actions">
            {desktop && (
              <button
                type="button"
                className="toolbar-btn"
                title={e.isDir ? "Télécharger le dossier entier" : "Télécharger le fichier"}
                disabled={busy}
                onClick={() => void model.download(e)}
              >
                <Download size={14} aria-hidden /> Télécharger
              </button>
            )}
            <button type="button" className="toolbar-btn" disabled={busy} onClick={() => model.askRename(e)}>
              Renommer
            </button>
            <button
              type="button"
              className="toolbar-btn sftp-delete"
              aria-label={`Supprimer ${e.name}`}
              title={e.isDir ? "Supprimer le dossier et son contenu" : "Supprimer"}
              disabled={busy}
              onClick={() => model.requestDelete(e)}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </span>
        </div>
      ))}
    </div>
  );
});
