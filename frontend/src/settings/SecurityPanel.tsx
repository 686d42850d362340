// "Sécurité": quick unlock and the master password change.
import { useEffect, useRef, useState } from "react";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { fieldProps, Modal } from "../components/Modal";
import { getBackend } from "../api/backend";
import type { BiometricStatus } from "../api/vault";
import { useAppStore } from "../store/appStore";
import {
  biometricLabel,
  biometricNotice,
  failureOr,
  newPasswordProblem,
  passwordChangedNotice,
} from "../core/settingsRules";

export function SecurityPanel() {
  const [changing, setChanging] = useState(false);
  // Bumped after a password change: the enrolment may have been dropped.
  const [statusRound, setStatusRound] = useState(0);
  return (
    <>
      <BiometricPanel round={statusRound} />
      <button type="button" className="btn btn-ghost" onClick={() => setChanging(true)}>
        Changer le mot de passe maître…
      </button>
      {changing && (
        <ChangePasswordDialog
          onClose={() => setChanging(false)}
          onChanged={() => {
            setChanging(false);
            setStatusRound((n) => n + 1);
          }}
        />
      )}
    </>
  );
}

export function BiometricPanel({ round }: { round: number }) {
  const path = useAppStore((s) => s.vaultPath);
  const pushToast = useAppStore((s) => s.pushToast);
  const [status, setStatus] = useState<BiometricStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!path) return;
    let live = true;
    getBackend()
      .biometricStatus(path)
      .then(
        (s) => live && setStatus(s),
        () => live && setStatus(null),
      );
    return () => {
      live = false;
    };
  }, [path, round]);

  if (!path || !status || !status.supported) return null;
  const label = biometricLabel(status.method);

  const change = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      if (on) await getBackend().biometricEnroll();
      else await getBackend().biometricDisable(path);
      setStatus((s) => (s ? { ...s, enrolled: on } : s));
      pushToast(biometricNotice(label, on));
    } catch (e) {
      setError(failureOr(e, "Échec de l'opération"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="settings-row">
        <span>Déverrouillage {label}</span>
        <ToggleSwitch
          checked={status.enrolled}
          disabled={busy}
          label={`Activer le déverrouillage ${label}`}
          onChange={(on) => void change(on)}
        />
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

export function ChangePasswordDialog({ onClose, onChanged }: { onClose: () => void; onChanged: () => void }) {
  const pushToast = useAppStore((s) => s.pushToast);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  const submit = async () => {
    const problem = newPasswordProblem(next, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const dropped = await getBackend().changeMasterPassword(current, next);
      pushToast(passwordChangedNotice(dropped === true));
      onChanged();
    } catch (e) {
      setError(failureOr(e, "Échec du changement de mot de passe"));
      setBusy(false);
    }
  };

  const field = (id: string, label: string, value: string, set: (v: string) => void, ref?: React.Ref<HTMLInputElement>) => (
    <>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        ref={ref}
        type="password"
        className="text-input"
        value={value}
        disabled={busy}
        onChange={(e) => set(e.target.value)}
        {...fieldProps}
      />
    </>
  );

  return (
    <Modal label="Changer le mot de passe maître" onCancel={onClose} busy={busy}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void submit();
        }}
      >
        <h2 className="modal-title">Changer le mot de passe maître</h2>
        <p className="modal-desc">
          La base est rechiffrée intégralement (nouveau sel Argon2id). Sur les autres appareils synchronisés, rouvrez la
          base avec le nouveau mot de passe.
        </p>
        {field("settings-pw-current", "Mot de passe actuel", current, setCurrent, first)}
        {field("settings-pw-new", "Nouveau mot de passe", next, setNext)}
        {field("settings-pw-confirm", "Confirmer le nouveau mot de passe", confirmation, setConfirmation)}
        {error && (
          <p className="error-text" role="alert">
            {error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose} disabled={busy}>
            Annuler
          </button>
          <button type="submit" className="btn btn-primary" disabled={busy || !current || !next || !confirmation}>
            {busy ? "Changement…" : "Changer"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
