import { useEffect, useRef } from "react";
import { FOLDER_COLORS, isSameColor } from "../core/folderRules";
import { Modal } from "./Modal";

export interface FolderColorDialogProps {
  name: string;
  current: string | null | undefined;
  onPick: (color: string | null) => void;
  onCancel: () => void;
}

export function FolderColorDialog({ name, current, onPick, onCancel }: FolderColorDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <Modal label={`Couleur du dossier ${name}`} onCancel={onCancel}>
      <h2 className="modal-title">Couleur du dossier</h2>
      <p className="modal-desc">« {name} »</p>
      <div className="color-swatches">
        {FOLDER_COLORS.map(({ color, label }) => {
          const active = isSameColor(current, color);
          return (
            <button
              key={color}
              type="button"
              className={"color-swatch" + (active ? " active" : "")}
              style={{ background: color }}
              title={label}
              aria-label={label}
              aria-pressed={active}
              onClick={() => onPick(color)}
            />
          );
        })}
      </div>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" disabled={!current} onClick={() => onPick(null)}>
          Aucune couleur
        </button>
        <button ref={cancel} type="button" className="btn btn-ghost" onClick={onCancel}>
          Annuler
        </button>
      </div>
    </Modal>
  );
}
