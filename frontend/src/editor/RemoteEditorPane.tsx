// The open file of the integrated editor in Monaco: bar, notes, conflict warning, editor.
import { useEffect, useRef, useState } from "react";
import { Columns2, Maximize2 } from "lucide-react";
import type { editor as MonacoEditor } from "monaco-editor/editor/editor.api.js";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { languageForPath, type EditorLayout } from "../core/editorLayout";
import type { EditSession, EditStatus } from "../core/remoteEdit";
import { modifierLabel } from "../terminal/platform";

type Chunk = typeof import("./monacoChunk");
let chunk: Promise<Chunk> | null = null;
/** One load per run; later panes share it. A failed load is tried again next time. */
export function loadEditorChunk(): Promise<Chunk> {
  chunk ??= import("./monacoChunk").catch((e: unknown) => {
    chunk = null;
    throw e;
  });
  return chunk;
}

const STATUS_LABELS: Partial<Record<EditStatus, string>> = {
  saving: "Enregistrement…",
  saved: "Enregistré",
  error: "Échec de l’enregistrement",
  disconnected: "Session SSH terminée — enregistrement impossible",
};

export type RemoteEditorPaneProps = {
  edit: EditSession;
  hostLabel: string;
  dark: boolean;
  fontSize: number;
  save(text: string, force: boolean): void;
  close(): void;
  closeRequests: number;
  layout: EditorLayout;
  onLayout(layout: EditorLayout): void;
};

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1) || path;

export function RemoteEditorPane(p: RemoteEditorPaneProps) {
  const { edit } = p;
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<MonacoEditor.IStandaloneCodeEditor | null>(null);
  const monacoRef = useRef<Chunk["monaco"] | null>(null);
  const savedVersion = useRef(0);
  const requestedVersion = useRef(0);
  const [dirty, setDirty] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const props = useRef(p);
  props.current = p;

  const readOnly = edit.mode === "ro" || edit.status === "disconnected";
  const saving = edit.status === "saving";

  const save = (force = false) => {
    const ed = editor.current;
    const cur = props.current.edit;
    if (!ed || cur.mode === "ro" || cur.status === "disconnected" || cur.status === "saving") return;
    const model = ed.getModel();
    if (!model) return;
    requestedVersion.current = model.getAlternativeVersionId();
    props.current.save(model.getValue(), force);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  const requestClose = () => {
    if (props.current.edit.status === "saving") return;
    if (dirty && props.current.edit.status !== "disconnected") setConfirming(true);
    else props.current.close();
  };
  const closeRef = useRef(requestClose);
  closeRef.current = requestClose;

  // One editor per path; the previous one and its model go.
  useEffect(() => {
    let dead = false;
    let made: MonacoEditor.IStandaloneCodeEditor | null = null;
    setLoadError(null);
    loadEditorChunk().then(
      ({ monaco }) => {
        if (dead || !host.current) return;
        const cur = props.current;
        monacoRef.current = monaco;
        const model = monaco.editor.createModel(cur.edit.baseline, languageForPath(cur.edit.path));
        made = monaco.editor.create(host.current, {
          model,
          theme: cur.dark ? "vs-dark" : "vs",
          fontFamily: "'JetBrains Mono', 'Cascadia Mono', monospace",
          fontSize: cur.fontSize,
          automaticLayout: true,
          minimap: { enabled: true },
          scrollBeyondLastLine: false,
          renderWhitespace: "selection",
          readOnly: cur.edit.mode === "ro" || cur.edit.status === "disconnected",
          unicodeHighlight: { ambiguousCharacters: false },
        });
        editor.current = made;
        savedVersion.current = model.getAlternativeVersionId();
        setDirty(false);
        model.onDidChangeContent(() => setDirty(model.getAlternativeVersionId() !== savedVersion.current));
        made.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => saveRef.current());
        made.focus();
      },
      (e: unknown) => {
        if (!dead) setLoadError(`Éditeur indisponible : ${e instanceof Error ? e.message : String(e)}`);
      },
    );
    return () => {
      dead = true;
      if (made) {
        made.getModel()?.dispose();
        made.dispose();
      }
      if (editor.current === made) editor.current = null;
    };
  }, [edit.path]);

  useEffect(() => editor.current?.updateOptions({ readOnly }), [readOnly]);
  useEffect(() => editor.current?.updateOptions({ fontSize: p.fontSize }), [p.fontSize]);
  useEffect(() => monacoRef.current?.editor.setTheme(p.dark ? "vs-dark" : "vs"), [p.dark]);

  // A new revision is what the last save request held; edits made since stay dirty.
  useEffect(() => {
    if (edit.status !== "saved" || edit.revision <= 1) return;
    savedVersion.current = requestedVersion.current;
    const model = editor.current?.getModel();
    setDirty(!!model && model.getAlternativeVersionId() !== savedVersion.current);
  }, [edit.revision, edit.status]);

  const wasSaving = useRef(saving);
  useEffect(() => {
    if (wasSaving.current && !saving) editor.current?.focus();
    wasSaving.current = saving;
  }, [saving]);

  const seenRequests = useRef(p.closeRequests);
  useEffect(() => {
    if (p.closeRequests === seenRequests.current) return;
    seenRequests.current = p.closeRequests;
    closeRef.current();
  }, [p.closeRequests]);

  const name = fileName(edit.path);
  const where = `${p.hostLabel}:${edit.path}`;
  const label = edit.status === "saved" && dirty ? undefined : STATUS_LABELS[edit.status];
  const mod = modifierLabel();

  return (
    <div className={"remote-editor" + (p.dark ? "" : " remote-editor-light")}>
      <div className="remote-editor-bar">
        <div className="remote-editor-title" title={where}>
          {dirty && <span className="remote-editor-dirty" aria-label="modifié" />}
          <span className="remote-editor-name">{name}</span>
        </div>
        <div className="remote-editor-path">{where}</div>
        {!edit.exists && <span className="remote-editor-badge">nouveau fichier</span>}
        {edit.mode === "sudo" && (
          <span className="remote-editor-badge" title="Lu et écrit via sudo">
            sudo
          </span>
        )}
        {edit.mode === "ro" && <span className="remote-editor-badge">lecture seule</span>}
        {label && <span className={`remote-editor-status status-${edit.status}`}>{label}</span>}
        <div className="remote-editor-actions">
          <div className="segmented" role="group" aria-label="Disposition">
            <button
              type="button"
              className={p.layout === "side" ? "active" : ""}
              aria-pressed={p.layout === "side"}
              title="Éditeur à côté du terminal"
              aria-label="Éditeur à côté du terminal"
              onClick={() => p.onLayout("side")}
            >
              <Columns2 size={14} aria-hidden />
            </button>
            <button
              type="button"
              className={p.layout === "full" ? "active" : ""}
              aria-pressed={p.layout === "full"}
              title="Éditeur en plein écran (terminal masqué)"
              aria-label="Éditeur en plein écran (terminal masqué)"
              onClick={() => p.onLayout("full")}
            >
              <Maximize2 size={14} aria-hidden />
            </button>
          </div>
          <button
            type="button"
            className="btn btn-xs btn-primary"
            title={`Enregistrer sur le serveur (${mod}+S)`}
            disabled={readOnly || saving || !dirty}
            onClick={() => save()}
          >
            Enregistrer
          </button>
          <button
            type="button"
            className="btn btn-xs btn-ghost"
            title="Fermer et rendre la main au terminal (Ctrl+C dans le terminal)"
            disabled={saving}
            onClick={requestClose}
          >
            Fermer
          </button>
        </div>
      </div>
      {saving && edit.mode === "sudo" && (
        <div className="remote-editor-note">
          {p.layout === "full"
            ? "Si sudo demande un mot de passe, tapez-le dans le terminal qui apparaît en bas."
            : "Si sudo demande un mot de passe, tapez-le dans le terminal à côté."}
        </div>
      )}
      {edit.status === "conflict" && (
        <div className="remote-editor-conflict" role="alert">
          <span>Le fichier a été modifié sur le serveur depuis son ouverture.</span>
          <button type="button" className="btn btn-xs btn-danger" onClick={() => save(true)}>
            Écraser quand même
          </button>
        </div>
      )}
      {loadError ? <div className="remote-editor-error">{loadError}</div> : <div className="remote-editor-host" ref={host} />}
      {confirming && (
        <ConfirmDialog
          title="Fermer sans enregistrer ?"
          message={`Les modifications de ${name} seront perdues.`}
          confirmLabel="Fermer sans enregistrer"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            p.close();
          }}
        />
      )}
    </div>
  );
}
