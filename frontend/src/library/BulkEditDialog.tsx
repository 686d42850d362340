import { useEffect, useMemo, useRef, useState } from "react";
import { dialogOf, useAppStore } from "../store/appStore";
import { folderPath, frCompare } from "../core/vaultDoc";
import { fieldProps, Modal } from "../components/Modal";
import "./sidebar.css";
import "./quickOpen.css";

const KEEP = "__keep__";
const ROOT = "__root__";

function splitTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

/** Tags and folder of several connections at once; shown while the store has targets. */
export function BulkEditDialog() {
  const ids = useAppStore((s) => dialogOf(s.dialog, "bulkEdit")?.connectionIds ?? null);
  const vault = useAppStore((s) => s.vault);
  if (!ids || !vault) return null;
  return <BulkEditPanel ids={ids} />;
}

function BulkEditPanel({ ids }: { ids: string[] }) {
  const vault = useAppStore((s) => s.vault)!;
  const store = useAppStore.getState;
  const [addText, setAddText] = useState("");
  const [remove, setRemove] = useState<ReadonlySet<string>>(() => new Set());
  const [folder, setFolder] = useState(KEEP);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const targets = useMemo(() => {
    const set = new Set(ids);
    return vault.connections.filter((c) => set.has(c.id));
  }, [ids, vault.connections]);
  const tagChips = useMemo(() => {
    const counts = new Map<string, number>();
    for (const c of targets) for (const t of new Set(c.tags ?? [])) counts.set(t, (counts.get(t) ?? 0) + 1);
    return [...counts.entries()].sort((a, b) => frCompare(a[0], b[0]));
  }, [targets]);
  const folderOptions = useMemo(
    () =>
      vault.folders
        .map((f) => ({ id: f.id, path: folderPath(vault.folders, f.id) }))
        .sort((a, b) => frCompare(a.path, b.path)),
    [vault.folders],
  );

  const addTags = splitTags(addText);
  const canApply = addTags.length > 0 || remove.size > 0 || folder !== KEEP;
  const close = () => store().closeBulkEdit();
  const apply = () => {
    if (!canApply) return;
    const edit: { addTags: string[]; removeTags: string[]; folderId?: string | null } = {
      addTags,
      removeTags: [...remove],
    };
    if (folder !== KEEP) edit.folderId = folder === ROOT ? null : folder;
    store().editConnections(ids, edit);
    close();
  };

  return (
    <Modal label="Étiquettes et dossier" onCancel={close} className="bulk-edit">
      <h2 className="modal-title">Étiquettes et dossier ({targets.length} connexions)</h2>
      <label className="field-label" htmlFor="bulk-add">
        Ajouter des étiquettes
      </label>
      <input
        id="bulk-add"
        ref={input}
        className="text-input"
        placeholder="ex. prod, pve1 (séparées par des virgules)"
        value={addText}
        onChange={(e) => setAddText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            apply();
          }
        }}
        {...fieldProps}
      />
      {tagChips.length > 0 && (
        <>
          <div className="field-label">Retirer des étiquettes</div>
          <div className="tag-cloud bulk-tags">
            {tagChips.map(([tag, n]) => {
              const marked = remove.has(tag);
              return (
                <button
                  key={tag}
                  type="button"
                  className={"tag-chip" + (marked ? " bulk-remove" : "")}
                  aria-pressed={marked}
                  title={marked ? "Sera retirée — cliquer pour garder" : "Cliquer pour retirer"}
                  onClick={() =>
                    setRemove((prev) => {
                      const next = new Set(prev);
                      if (next.has(tag)) next.delete(tag);
                      else next.add(tag);
                      return next;
                    })
                  }
                >
                  <span>{tag}</span>
                  <span className="tag-count">{n}</span>
                </button>
              );
            })}
          </div>
        </>
      )}
      <label className="field-label" htmlFor="bulk-folder">
        Dossier
      </label>
      <select id="bulk-folder" className="select-input" value={folder} onChange={(e) => setFolder(e.target.value)}>
        <option value={KEEP}>Ne pas déplacer</option>
        <option value={ROOT}>Racine (aucun dossier)</option>
        {folderOptions.map((f) => (
          <option key={f.id} value={f.id}>
            {f.path}
          </option>
        ))}
      </select>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={close}>
          Annuler
        </button>
        <button type="button" className="btn btn-primary" disabled={!canApply} onClick={apply}>
          Appliquer
        </button>
      </div>
    </Modal>
  );
}
