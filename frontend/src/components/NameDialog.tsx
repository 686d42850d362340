import { useEffect, useRef, useState } from "react";
import { fieldProps, Modal } from "./Modal";

export interface NameDialogProps {
  title: string;
  label: string;
  initial: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: (text: string) => void;
}

export function NameDialog({ title, label, initial, confirmLabel, onCancel, onConfirm }: NameDialogProps) {
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const trimmed = text.trim();
  return (
    <Modal label={title} onCancel={onCancel}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (trimmed) onConfirm(trimmed);
        }}
      >
        <h2 className="modal-title">{title}</h2>
        <label className="field-label" htmlFor="name-dialog-input">
          {label}
        </label>
        <input
          id="name-dialog-input"
          ref={input}
          className="text-input"
          value={text}
          onChange={(e) => setText(e.target.value)}
          {...fieldProps}
        />
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            Annuler
          </button>
          <button type="submit" className="btn btn-primary" disabled={!trimmed}>
            {confirmLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
