// Deploys or updates the agent on several SSH machines, three at a time, one row per machine,
// and runs again only those that failed or need something.
import { useEffect, useMemo, useRef, useState } from "react";
import { X } from "lucide-react";
import { getBackend } from "../api/backend";
import { Modal, fieldProps } from "../components/Modal";
import { dialogOf } from "../store/dialogSlice";
import { useAppStore } from "../store/appStore";
import { bulkStepLabels, runBulk, type BulkMachine, type BulkRow } from "./bulkRun";
import { hasStoredPassword } from "./deployTexts";
import "./agent.css";

interface BulkTarget {
  action: "deploy" | "update";
  connectionIds: string[];
}

function asTarget(value: unknown): BulkTarget | null {
  const v = value as Partial<BulkTarget> | null;
  if (!v || (v.action !== "deploy" && v.action !== "update") || !Array.isArray(v.connectionIds)) return null;
  return { action: v.action, connectionIds: v.connectionIds.filter((id): id is string => typeof id === "string") };
}

export function AgentBulkDialog() {
  const open = useAppStore((s) => dialogOf(s.dialog, "agentBulk"));
  const target = asTarget(open?.value);
  if (!target) return null;
  return <BulkBody target={target} onClose={() => useAppStore.getState().closeAgentBulk()} />;
}

const plural = (n: number) => (n > 1 ? "s" : "");

function BulkBody({ target, onClose }: { target: BulkTarget; onClose: () => void }) {
  const connections = useAppStore((s) => s.vault?.connections ?? []);
  const { machines, ignored, hosts } = useMemo(() => {
    const byId = new Map(connections.map((c) => [c.id, c]));
    const machines: BulkMachine[] = [];
    const hosts: Record<string, string> = {};
    let ignored = 0;
    for (const id of target.connectionIds) {
      const c = byId.get(id);
      if (!c || c.protocol !== "ssh") {
        ignored++;
        continue;
      }
      machines.push({ id: c.id, name: c.name, username: c.username, hasStoredPassword: hasStoredPassword(c) });
      hosts[c.id] = c.username ? `${c.username}@${c.host}` : c.host;
    }
    return { machines, ignored, hosts };
  }, [connections, target.connectionIds]);
  const update = target.action === "update";
  const [kind, setKind] = useState<"native" | "docker">("native");
  const [useStored, setUseStored] = useState(true);
  const [sudoPassword, setSudoPassword] = useState("");
  const [grantDocker, setGrantDocker] = useState(false);
  const [running, setRunning] = useState(false);
  const [ran, setRan] = useState(false);
  const [rows, setRows] = useState<Record<string, BulkRow>>({});
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const anyStored = machines.some((m) => m.hasStoredPassword);
  const failed = machines.filter((m) => rows[m.id]?.state === "needs" || rows[m.id]?.state === "error");

  async function run(list: BulkMachine[], retry: boolean) {
    const typed = sudoPassword;
    setRunning(true);
    const api = getBackend();
    await runBulk(
      list,
      { action: target.action, kind, useStoredPasswords: useStored, sudoPassword: typed, grantDocker, retry },
      {
        deploy: (r, p) => api.deployOmbixAgent(r, p),
        update: (r, p) => api.updateOmbixAgent(r, p),
        patch: (id, change) => {
          if (alive.current) setRows((prev) => ({ ...prev, [id]: { ...prev[id], ...change } }));
        },
      },
    );
    if (!alive.current) return;
    setSudoPassword("");
    setRunning(false);
    setRan(true);
    void useAppStore.getState().refreshOmbixAgents();
  }

  const n = machines.length;
  const title = update
    ? n === 1
      ? "Mettre à jour l’agent Ombix"
      : `Mettre à jour l’agent Ombix (${n} machines)`
    : `Déployer l’agent Ombix (${n} machines)`;

  const rowText = (id: string): string => {
    const r = rows[id];
    if (!r?.state || r.state === "waiting") return "en attente";
    if (r.state === "running")
      return (r.step ? `${bulkStepLabels[r.step] ?? r.step} — ` : "") + (r.detail ?? "en cours…");
    return r.detail ?? "";
  };
  const rowClass = (id: string): string => {
    const s = rows[id]?.state ?? "waiting";
    return s === "needs" ? "warn" : s;
  };

  return (
    <Modal label={title} onCancel={onClose} busy={running} className="agent-dialog">
      <div className="agent-header">
        <h2 className="modal-title">{title}</h2>
        <button type="button" className="btn-icon" aria-label="Fermer la fenêtre" disabled={running} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="agent-description">
        {update
          ? "Zuvova se connecte en SSH à chaque machine, détecte l’agent (natif ou Docker) et installe la dernière version publiée par Ombix : configuration et appairage conservés. La commande tourne dans la session SSH, le redémarrage de l’agent ne l’interrompt pas."
          : "Chaque machine est vérifiée, inscrite dans Ombix sous le nom de sa fiche, puis l’agent y est installé. Une machine en échec s’arrête sans rien laisser."}
      </p>
      {ignored > 0 ? <p className="agent-note">{`${ignored} connexion${plural(ignored)} non SSH ignorée${plural(ignored)}.`}</p> : null}
      {!update ? (
        <div role="radiogroup" aria-label="Type d’agent" className="agent-kinds">
          <label className="agent-kind">
            <input type="radio" name="bulk-kind" checked={kind === "native"} disabled={running} onChange={() => setKind("native")} />
            <strong>Agent natif</strong> (recommandé) — service système, mis à jour automatiquement.
          </label>
          <label className="agent-kind">
            <input type="radio" name="bulk-kind" checked={kind === "docker"} disabled={running} onChange={() => setKind("docker")} />
            <strong>Docker</strong> — conteneur dans <code>~/halvex-ombix-agent</code> (Docker requis).
          </label>
        </div>
      ) : null}
      <section className="agent-section" aria-label="Droits administrateur">
        <h3>Droits administrateur</h3>
        {anyStored ? (
          <label className="agent-check">
            <input type="checkbox" checked={useStored} disabled={running} onChange={(e) => setUseStored(e.target.checked)} />
            Utiliser le mot de passe de chaque fiche pour sudo
          </label>
        ) : null}
        <label>
          {"Mot de passe sudo " + (anyStored && useStored ? "(machines sans mot de passe dans leur fiche)" : "") + " — facultatif"}
          <input {...fieldProps} type="password" value={sudoPassword} disabled={running} onChange={(e) => setSudoPassword(e.target.value)} />
        </label>
        {!update && kind === "docker" ? (
          <label className="agent-check">
            <input type="checkbox" checked={grantDocker} disabled={running} onChange={(e) => setGrantDocker(e.target.checked)} />
            Ajouter le compte au groupe <code>docker</code> s’il n’y a pas accès (attention : équivaut à root)
          </label>
        ) : null}
        <p className="agent-hint">
          Utilisé seulement si la machine le demande (compte non root sans sudo sans mot de passe), transmis à sudo par la
          session SSH : jamais enregistré ni envoyé à Ombix.
        </p>
      </section>
      <section className="agent-section" aria-label="Machines">
        <h3>Machines</h3>
        <ul className="agent-rows">
          {machines.map((m) => (
            <li key={m.id} className={"agent-row " + rowClass(m.id)} data-state={rows[m.id]?.state ?? "waiting"}>
              <span>{m.name}</span>
              <span>{hosts[m.id]}</span>
              <span className="agent-row-text">{rowText(m.id)}</span>
            </li>
          ))}
        </ul>
      </section>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" disabled={running} onClick={onClose}>
          {ran && !running ? "Fermer" : "Annuler"}
        </button>
        {ran && !running && failed.length > 0 ? (
          <button type="button" className="btn" onClick={() => void run(failed, true)}>
            {"Réessayer " + (failed.length === 1 ? "la machine" : `les ${failed.length} machines`) + " en échec"}
          </button>
        ) : null}
        {!ran ? (
          <button type="button" className="btn btn-primary" disabled={n === 0 || running} onClick={() => void run(machines, false)}>
            {running ? (update ? "Mise à jour…" : "Déploiement…") : update ? "Mettre à jour" : "Déployer"}
          </button>
        ) : null}
      </div>
    </Modal>
  );
}
