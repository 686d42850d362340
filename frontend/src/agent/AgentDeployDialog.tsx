// "Déployer l’agent Ombix" on one SSH machine: live progress, what the machine needs from the
// user (a sudo password, access to Docker), and the result.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { getBackend } from "../api/backend";
import type { AgentProgress, DeployResult } from "../api/agent";
import { Modal, fieldProps } from "../components/Modal";
import type { Connection } from "../core/vaultTypes";
import { errorText } from "../core/vaultDoc";
import { isWindowsTarget } from "../os/osIcons";
import { dialogOf } from "../store/dialogSlice";
import { useAppStore } from "../store/appStore";
import {
  deployRequest,
  deploySteps,
  hasStoredPassword,
  needTitle,
  resultText,
  stepLabel,
  type AgentKind,
  type PendingNeed,
} from "./deployTexts";
import { WindowsEnrollPanel } from "./WindowsEnrollPanel";
import type { EnrollPhase } from "../core/windowsEnroll";
import "./agent.css";

type StepRow = { state: AgentProgress["state"]; detail?: string };

function NeedText({ need, username }: { need: PendingNeed; username: string }) {
  return need.what === "docker_group" ? (
    <p>
      Le compte <strong>{username}</strong> n’a pas accès à Docker. Zuvova peut l’ajouter au groupe <code>docker</code> (
      <code>{`sudo usermod -aG docker ${username}`}</code>), puis reprendre le déploiement. Attention : ce groupe donne à ce
      compte des droits équivalents à root sur la machine.
    </p>
  ) : (
    <p>
      Le compte {username} doit passer par <code>sudo</code> pour installer le service : saisissez le mot de passe
      administrateur.
    </p>
  );
}

export function AgentDeployDialog() {
  const target = useAppStore((s) => dialogOf(s.dialog, "agentDeploy"));
  const conn = useAppStore((s) => s.vault?.connections.find((c) => c.id === target?.connectionId));
  const close = () => useAppStore.getState().closeAgentDeploy();
  if (!target || !conn) return null;
  return <DeployBody key={conn.id} conn={conn} onClose={close} />;
}

function DeployBody({ conn, onClose }: { conn: Connection; onClose: () => void }) {
  const ssh = conn.protocol === "ssh";
  const stored = hasStoredPassword(conn);
  const [kind, setKind] = useState<AgentKind>(isWindowsTarget(conn) ? "windows" : "native");
  const [name, setName] = useState(conn.name);
  const [role, setRole] = useState("");
  const [useStored, setUseStored] = useState(stored);
  const [sudoPassword, setSudoPassword] = useState("");
  const [need, setNeed] = useState<PendingNeed | null>(null);
  const [progress, setProgress] = useState<Record<string, StepRow>>({});
  const [result, setResult] = useState<DeployResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [serverError, setServerError] = useState<string | null>(null);
  const [enrollPhase, setEnrollPhase] = useState<EnrollPhase>("form");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    getBackend()
      .ombixRequest("GET", "/status")
      .then(
        () => alive.current && setServerError(null),
        (e) => alive.current && setServerError(errorText(e, "Ombix injoignable")),
      );
    return () => {
      alive.current = false;
    };
  }, []);

  const ended = result !== null;
  const enrolling = enrollPhase === "enrolling";
  const locked = running || ended || enrollPhase !== "form";
  const canDeploy = ssh && kind !== "windows" && name.trim() !== "" && !running && !need && !ended;
  const canContinue = !running && need !== null && (!need.needsPassword || (stored && useStored) || sudoPassword !== "");

  async function deploy(grantDocker: boolean) {
    setRunning(true);
    setError(null);
    setResult(null);
    setProgress({});
    const request = deployRequest(conn, { name, role, kind, useStored, sudoPassword, grantDocker });
    try {
      const r = await getBackend().deployOmbixAgent(request, (p) => {
        if (alive.current) setProgress((prev) => ({ ...prev, [p.step]: { state: p.state, detail: p.detail } }));
      });
      if (!alive.current) return;
      if (r.needs) {
        setNeed({ what: r.needs, needsPassword: r.needsPassword });
        if (r.needs === "sudo_password" && request.useStoredPassword) setUseStored(false);
      } else {
        setNeed(null);
        setResult(r);
        void useAppStore.getState().refreshOmbixAgents();
      }
    } catch (e) {
      if (alive.current) setError(errorText(e, "Déploiement impossible"));
    } finally {
      if (alive.current) {
        setSudoPassword("");
        setRunning(false);
      }
    }
  }

  const stepInError = Object.values(progress).some((p) => p.state === "error");
  const who = conn.username ? `${conn.username}@${conn.host}` : conn.host;
  const kinds: { id: AgentKind; label: string; text: ReactNode; disabled: boolean }[] = [
    {
      id: "windows",
      label: "Windows",
      text: (
        <>
          {" — service Windows « Halvex Ombix Agent », mis à jour automatiquement. Zuvova inscrit la machine puis donne la commande à coller dans un PowerShell "}
          <strong>administrateur</strong> de la machine.
        </>
      ),
      disabled: locked,
    },
    {
      id: "native",
      label: "Agent natif",
      text: " (recommandé) — service système, sans Docker, mis à jour automatiquement. Linux avec systemd ; compte root ou sudo (mot de passe demandé si besoin).",
      disabled: locked || !ssh,
    },
    {
      id: "docker",
      label: "Docker",
      text: (
        <>
          {" — conteneur dans "}
          <code>~/halvex-ombix-agent</code>. Docker doit être installé (jamais installé par Zuvova) ; si le compte n’y a
          pas accès, Zuvova propose de l’ajouter au groupe <code>docker</code>.
        </>
      ),
      disabled: locked || !ssh,
    },
  ];

  return (
    <Modal label="Déployer l’agent Ombix" onCancel={onClose} busy={running || enrolling} className="agent-dialog">
      <div className="agent-header">
        <h2 className="modal-title">Déployer l’agent Ombix</h2>
        <button type="button" className="btn-icon" aria-label="Fermer la fenêtre" disabled={running || enrolling} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="agent-description">
        Zuvova vérifie la machine, l’inscrit dans Ombix, puis y installe l’agent. En cas de problème, le déploiement
        s’arrête, l’explique et ne laisse rien sur la machine.
      </p>
      <div role="radiogroup" aria-label="Type d’agent" className="agent-kinds">
        {kinds.map((k) => (
          <label key={k.id} className="agent-kind">
            <input
              type="radio"
              name="agent-kind"
              checked={kind === k.id}
              disabled={k.disabled}
              onChange={() => {
                setKind(k.id);
                setNeed(null);
              }}
            />
            <strong>{k.label}</strong>
            {k.text}
          </label>
        ))}
      </div>
      {kind === "windows" ? (
        <WindowsEnrollPanel conn={conn} onClose={onClose} onPhase={setEnrollPhase} />
      ) : !ssh ? (
        <p className="agent-note">Cette connexion n’est pas une connexion SSH.</p>
      ) : (
        <>
          <section className="agent-section" aria-label="Machine">
            <h3>Machine</h3>
            <div className="agent-who">{who}</div>
            <label>
              Nom dans Ombix
              <input {...fieldProps} value={name} maxLength={100} disabled={locked} onChange={(e) => setName(e.target.value)} />
            </label>
            <label>
              Rôle (facultatif)
              <input
                {...fieldProps}
                value={role}
                maxLength={200}
                placeholder="ex. Serveur multimédia"
                disabled={locked}
                onChange={(e) => setRole(e.target.value)}
              />
            </label>
            {stored && !need ? (
              <label className="agent-check">
                <input type="checkbox" checked={useStored} disabled={locked} onChange={(e) => setUseStored(e.target.checked)} />
                Utiliser le mot de passe de la fiche pour sudo si nécessaire
              </label>
            ) : null}
          </section>
          {Object.keys(progress).length > 0 ? (
            <section className="agent-section" aria-label="Progression">
              <h3>Progression</h3>
              <ol className="agent-steps">
                {deploySteps
                  .filter((s) => progress[s])
                  .map((s) => (
                    <li key={s} className={"agent-step " + progress[s].state} data-state={progress[s].state}>
                      <span className="agent-step-label">{stepLabel(s, kind)}</span>
                      <span className="agent-step-detail">
                        {progress[s].state === "running" ? progress[s].detail || "en cours…" : progress[s].detail ?? ""}
                      </span>
                    </li>
                  ))}
              </ol>
            </section>
          ) : null}
          {need ? (
            <section className="agent-section" aria-label={needTitle(need)}>
              <h3>{needTitle(need)}</h3>
              <NeedText need={need} username={conn.username} />
              {need.needsPassword ? (
                <>
                  {stored ? (
                    <label className="agent-check">
                      <input type="checkbox" checked={useStored} disabled={running} onChange={(e) => setUseStored(e.target.checked)} />
                      Utiliser le mot de passe de la fiche
                    </label>
                  ) : null}
                  {!(stored && useStored) ? (
                    <label>
                      {`Mot de passe sudo de ${conn.username}`}
                      <input
                        {...fieldProps}
                        type="password"
                        value={sudoPassword}
                        disabled={running}
                        onChange={(e) => setSudoPassword(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === "Enter" && canContinue) void deploy(need.what === "docker_group");
                        }}
                      />
                    </label>
                  ) : null}
                  <p className="agent-hint">
                    Utilisé uniquement pour cette installation, transmis à sudo par la session SSH : jamais enregistré ni
                    envoyé à Ombix.
                  </p>
                </>
              ) : null}
            </section>
          ) : null}
          {result ? (
            <div className="agent-result" role="status">
              <p>{resultText(name.trim(), result, kind)}</p>
              {!result.online && result.logs ? <pre>{result.logs}</pre> : null}
            </div>
          ) : null}
          {error && !stepInError ? <p className="agent-error" role="alert">{error}</p> : null}
          {serverError ? <p className="agent-error">{`Ombix : ${serverError}`}</p> : null}
        </>
      )}
      {kind === "windows" ? null : (
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" disabled={running} onClick={onClose}>
            {ended ? "Fermer" : "Annuler"}
          </button>
          {need ? (
            <button type="button" className="btn btn-primary" disabled={!canContinue} onClick={() => void deploy(need.what === "docker_group")}>
              {running ? "Déploiement…" : need.what === "docker_group" ? "Donner l’accès et continuer" : "Continuer"}
            </button>
          ) : !ended ? (
            <button type="button" className="btn btn-primary" disabled={!canDeploy} onClick={() => void deploy(false)}>
              {running ? "Déploiement…" : "Déployer"}
            </button>
          ) : null}
          {error && !running ? (
            <button type="button" className="btn" onClick={() => void deploy(false)}>
              Réessayer
            </button>
          ) : null}
        </div>
      )}
    </Modal>
  );
}
