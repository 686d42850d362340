// "Clés SSH": the vault's keys with copy, export, rename and delete, and the generate and import
// forms. Renaming and deleting edit the vault document through the store; the rest runs in the core.
import { useEffect, useRef, useState } from "react";
import { Copy, Download, KeyRound, Pencil, Trash2, X } from "lucide-react";
import { getBackend } from "../api/backend";
import type { Connection, VaultSshKey } from "../api/types";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { fieldProps, Modal } from "../components/Modal";
import { deleteKeyMessage, deleteKeyTitle, keyRowDetail } from "../core/keyRules";
import { errorText } from "../core/vaultDoc";
import { useAppStore } from "../store/appStore";
import { KeyGenerateForm } from "./KeyGenerateForm";
import { KeyImportForm } from "./KeyImportForm";

const NO_KEYS: VaultSshKey[] = [];
const NO_CONNECTIONS: Connection[] = [];

type OpenForm = "generate" | "import" | null;

function RenameField({ initial, onDone }: { initial: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  // Enter and leaving the field both end the edit: only the first counts.
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      ref={input}
      className="text-input key-rename"
      aria-label="Nouveau nom"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          finish(text);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(text)}
      {...fieldProps}
    />
  );
}

function KeyRow({ k, connections, onDelete }: { k: VaultSshKey; connections: Connection[]; onDelete: () => void }) {
  const [renaming, setRenaming] = useState(false);
  const store = useAppStore.getState;

  const copy = async () => {
    try {
      await getBackend().writeClipboard(k.publicKey);
      store().pushToast(`Clé publique « ${k.name} » copiée`);
    } catch (e) {
      store().pushToast(errorText(e, "Copie impossible"));
    }
  };
  const exportKey = async () => {
    try {
      const path = await getBackend().exportSshKey(k.id);
      store().pushToast(`Clé exportée : ${path}`);
    } catch (e) {
      store().pushToast(errorText(e, "Export impossible"));
    }
  };

  return (
    <li className="key-row" data-key-id={k.id}>
      <KeyRound size={16} className="key-row-icon" aria-hidden="true" />
      <div className="key-row-text">
        {renaming ? (
          <RenameField
            initial={k.name}
            onDone={(name) => {
              setRenaming(false);
              if (name !== null) store().renameSshKey(k.id, name);
            }}
          />
        ) : (
          <div className="key-row-name">{k.name}</div>
        )}
        <div className="key-row-detail key-details" title={k.fingerprint}>
          {keyRowDetail(k, connections)}
        </div>
      </div>
      <div className="key-row-actions">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void copy()}>
          <Copy size={13} aria-hidden="true" /> Copier la clé publique
        </button>
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          title="Écrit la clé dans ~/.ssh (pour git, VS Code…)"
          onClick={() => void exportKey()}
        >
          <Download size={13} aria-hidden="true" /> Exporter
        </button>
        <button type="button" className="btn-icon" title="Renommer" aria-label="Renommer" onClick={() => setRenaming(true)}>
          <Pencil size={14} aria-hidden="true" />
        </button>
        <button type="button" className="btn-icon" title="Supprimer du coffre" aria-label="Supprimer du coffre" onClick={onDelete}>
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
    </li>
  );
}

export function KeysManager({ onClose }: { onClose: () => void }) {
  const keys = useAppStore((s) => s.vault?.sshKeys ?? NO_KEYS);
  const connections = useAppStore((s) => s.vault?.connections ?? NO_CONNECTIONS);
  const [form, setForm] = useState<OpenForm>(() => (keys.length === 0 ? "generate" : null));
  const [deleting, setDeleting] = useState<VaultSshKey | null>(null);
  const toggle = (f: Exclude<OpenForm, null>) => setForm((cur) => (cur === f ? null : f));

  return (
    <>
      <Modal label="Clés SSH" onCancel={onClose} className="keys-dialog">
        <div className="keys-header">
          <h2 className="modal-title">Clés SSH</h2>
          <button type="button" className="btn-icon" aria-label="Fermer" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <p className="modal-desc">
          Rangées chiffrées dans le coffre et synchronisées entre vos appareils : une clé créée ici fonctionne aussi sur vos
          autres postes. La clé privée ne sort du coffre que si vous l'exportez.
        </p>
        <div className="keys-toolbar">
          <button
            type="button"
            className={"btn btn-sm " + (form === "generate" ? "btn-primary" : "btn-ghost")}
            aria-pressed={form === "generate"}
            onClick={() => toggle("generate")}
          >
            Nouvelle clé
          </button>
          <button
            type="button"
            className={"btn btn-sm " + (form === "import" ? "btn-primary" : "btn-ghost")}
            aria-pressed={form === "import"}
            onClick={() => toggle("import")}
          >
            Importer une clé existante
          </button>
        </div>
        {form === "generate" && <KeyGenerateForm onDone={() => setForm(null)} />}
        {form === "import" && <KeyImportForm onDone={() => setForm(null)} />}
        <div className="keys-body">
          {keys.length === 0 ? (
            <p className="keys-empty">Aucune clé dans le coffre pour l'instant.</p>
          ) : (
            <ul className="key-list" aria-label="Clés du coffre">
              {keys.map((k) => (
                <KeyRow key={k.id} k={k} connections={connections} onDelete={() => setDeleting(k)} />
              ))}
            </ul>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Fermer
          </button>
        </div>
      </Modal>
      {deleting && (
        <ConfirmDialog
          title={deleteKeyTitle(deleting)}
          message={deleteKeyMessage(deleting, connections)}
          confirmLabel="Supprimer"
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const k = deleting;
            setDeleting(null);
            useAppStore.getState().deleteSshKey(k.id);
            useAppStore.getState().pushToast(`Clé « ${k.name} » supprimée`);
          }}
        />
      )}
    </>
  );
}
