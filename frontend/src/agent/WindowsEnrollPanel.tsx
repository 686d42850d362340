// Windows enrolment inside the deploy dialog: registers the machine, shows the PowerShell command
// to paste on it, and waits for the agent's first contact.
import { useEffect, useRef, useState } from "react";
import { getBackend } from "../api/backend";
import type { WindowsEnrollment } from "../api/agent";
import { fieldProps } from "../components/Modal";
import type { Connection } from "../core/vaultTypes";
import { errorText } from "../core/vaultDoc";
import {
  COPY_DONE,
  COPY_FAILED,
  ENROLL_CANCELLED_TEXT,
  ENROLL_TIMEOUT_TEXT,
  canCancelEnrollment,
  enrolledLine,
  enrolledOnlineText,
  type EnrollPhase,
} from "../core/windowsEnroll";
import { useAppStore } from "../store/appStore";
import { startEnrollWait } from "./enrollWait";

export function WindowsEnrollPanel({
  conn,
  onClose,
  onPhase,
}: {
  conn: Connection;
  onClose: () => void;
  onPhase: (phase: EnrollPhase) => void;
}) {
  const rdp = conn.protocol === "rdp";
  const [phase, setPhaseState] = useState<EnrollPhase>("form");
  const [name, setName] = useState(conn.name);
  const [role, setRole] = useState("");
  const [enrollment, setEnrollment] = useState<WindowsEnrollment | null>(null);
  const [online, setOnline] = useState<{ hostname: unknown; os: unknown } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const setPhase = (p: EnrollPhase) => {
    setPhaseState(p);
    onPhase(p);
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (phase !== "waiting" || !enrollment) return;
    return startEnrollWait(enrollment.machineId, {
      status: (id) => getBackend().ombixMachineStatus(id),
      onOnline: (s) => {
        if (!alive.current) return;
        setOnline({ hostname: s.hostname, os: s.os });
        setPhase("online");
        void useAppStore.getState().refreshOmbixAgents();
      },
      onTimeout: () => alive.current && setPhase("timeout"),
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, enrollment]);

  async function enroll() {
    setPhase("enrolling");
    setError(null);
    try {
      const r = await getBackend().enrollOmbixWindows(conn.id, name.trim(), role.trim() || null);
      if (!alive.current) return;
      setEnrollment(r);
      setPhase("waiting");
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e, "Inscription dans Ombix impossible"));
      setPhase("form");
    }
  }

  async function cancel() {
    if (!enrollment) return;
    setError(null);
    try {
      await getBackend().cancelOmbixEnrollment(enrollment.machineId);
      if (alive.current) setPhase("cancelled");
    } catch (e) {
      if (alive.current) setError(errorText(e, "Annulation impossible"));
    }
  }

  function copy() {
    if (!enrollment) return;
    const toast = (m: string) => useAppStore.getState().pushToast(m);
    getBackend()
      .writeClipboard(enrollment.command)
      .then(
        () => toast(COPY_DONE),
        () => toast(COPY_FAILED),
      );
  }

  const inForm = phase === "form" || phase === "enrolling";
  const enrolling = phase === "enrolling";

  return (
    <>
      {inForm ? (
        <section className="agent-section" aria-label="Machine">
          <h3>Machine</h3>
          <div className="agent-who">{conn.host}</div>
          <label>
            Nom dans Ombix
            <input {...fieldProps} value={name} maxLength={100} disabled={enrolling} onChange={(e) => setName(e.target.value)} />
          </label>
          <label>
            Rôle (facultatif)
            <input
              {...fieldProps}
              value={role}
              maxLength={200}
              placeholder="ex. Contrôleur de domaine"
              disabled={enrolling}
              onChange={(e) => setRole(e.target.value)}
            />
          </label>
          <p className="agent-hint">
            Windows 10 / 11 ou Windows Server 2019 et plus récents (x64), .NET Framework 4.6.1 ou plus (déjà présent).
          </p>
        </section>
      ) : (
        <p className="agent-enrolled">{enrolledLine(name.trim(), role.trim(), conn.host)}</p>
      )}
      {enrollment && phase !== "cancelled" && !inForm ? (
        <section className="agent-section" aria-label="Commande à coller">
          <h3>Commande à coller</h3>
          <ol className="agent-enroll-steps">
            <li>
              Sur la machine, ouvrez <strong>PowerShell en tant qu’administrateur</strong>
              {rdp ? " (dans la session RDP)" : ""}.
            </li>
            <li>
              Collez la commande ci-dessous et validez : elle télécharge l’agent depuis Ombix, vérifie son empreinte et
              installe le service.
            </li>
          </ol>
          <pre className="agent-command">{enrollment.command}</pre>
          <div className="agent-command-actions">
            <button type="button" className="btn" onClick={copy}>
              Copier la commande
            </button>
            {rdp ? (
              <button type="button" className="btn" onClick={() => void useAppStore.getState().openConnectionSession(conn.id)}>
                Ouvrir la session RDP
              </button>
            ) : null}
          </div>
          <p className="agent-hint">
            Jeton à usage unique, valable 24 h. Désinstaller : la même commande avec <code>-Uninstall</code> à la place de{" "}
            <code>-Token …</code>.
          </p>
        </section>
      ) : null}
      {phase === "waiting" ? (
        <div className="agent-step running" data-state="running" role="status">
          <span className="agent-step-label">En attente de l’agent…</span>
          <span className="agent-step-detail">Zuvova détecte seul sa première connexion à Ombix.</span>
        </div>
      ) : null}
      {phase === "online" ? (
        <div className="agent-result" role="status">
          <p>{enrolledOnlineText(name.trim(), online?.hostname, online?.os)}</p>
        </div>
      ) : null}
      {phase === "timeout" ? <p className="agent-note" role="status">{ENROLL_TIMEOUT_TEXT}</p> : null}
      {phase === "cancelled" ? <p className="agent-note" role="status">{ENROLL_CANCELLED_TEXT}</p> : null}
      {error ? <p className="agent-error" role="alert">{error}</p> : null}
      <div className="modal-actions">
        {canCancelEnrollment(phase) ? (
          <button
            type="button"
            className="btn btn-danger"
            title="Retire la machine d’Ombix (tant que l’agent ne s’est jamais connecté)"
            onClick={() => void cancel()}
          >
            Annuler l’inscription
          </button>
        ) : null}
        <button type="button" className="btn btn-ghost" disabled={enrolling} onClick={onClose}>
          {phase === "form" ? "Annuler" : "Fermer"}
        </button>
        {inForm ? (
          <button type="button" className="btn btn-primary" disabled={enrolling || name.trim() === ""} onClick={() => void enroll()}>
            {enrolling ? "Inscription…" : "Préparer la commande"}
          </button>
        ) : null}
      </div>
    </>
  );
}
