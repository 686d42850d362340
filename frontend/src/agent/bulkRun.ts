// The bulk agent run, apart from its view: one shared queue in target order, at most three
// machines in flight, and each machine's row updated by merging, so that messages of different
// machines never overwrite each other.
import { errorText } from "../core/vaultDoc";
import type { AgentProgress, DeployRequest, DeployResult, UpdateRequest, UpdateResult } from "../api/agent";

export type RowState = "waiting" | "running" | "needs" | "warn" | "done" | "error";
export interface BulkRow {
  state?: RowState;
  step?: string;
  detail?: string;
}

export interface BulkMachine {
  id: string;
  name: string;
  username: string;
  hasStoredPassword: boolean;
}

export interface BulkDeps {
  deploy(request: DeployRequest, onProgress: (p: AgentProgress) => void): Promise<DeployResult>;
  update(request: UpdateRequest, onProgress: (p: AgentProgress) => void): Promise<UpdateResult>;
  /** Merges a change into one machine's row. */
  patch(id: string, change: BulkRow): void;
}

export interface BulkOptions {
  action: "deploy" | "update";
  kind: "native" | "docker";
  useStoredPasswords: boolean;
  /** Typed once per run; sent unless the record's own password is used on a first run. */
  sudoPassword: string;
  grantDocker: boolean;
  retry: boolean;
}

export const BULK_PARALLEL = 3;

export const bulkStepLabels: Record<string, string> = {
  connect: "Connexion SSH",
  check: "Vérifications",
  register: "Inscription dans Ombix",
  write: "Préparation du compose",
  start: "Installation / démarrage",
  update: "Mise à jour",
  online: "Connexion à Ombix",
};

export function deployOutcome(m: BulkMachine, r: DeployResult): BulkRow {
  if (r.needs === "docker_group")
    return {
      state: "needs",
      detail: `Le compte « ${m.username} » n’a pas accès à Docker : cochez « ajouter au groupe docker » (et le mot de passe si demandé).`,
    };
  if (r.needs) return { state: "needs", detail: "Mot de passe administrateur (sudo) requis ou refusé." };
  if (r.online) return { state: "done", detail: "En ligne dans Ombix" + (r.hostname ? ` (${r.hostname})` : "") };
  return { state: "warn", detail: "L’agent tourne mais n’a pas encore joint Ombix." };
}

export function updateOutcome(r: UpdateResult): BulkRow {
  if (r.needs) return { state: "needs", detail: "Mot de passe administrateur (sudo) requis ou refusé." };
  if (r.online === false) return { state: "warn", detail: "Mis à jour, mais pas encore reconnecté à Ombix (journaux de l’agent)." };
  return {
    state: "done",
    detail: `Agent ${r.kind === "docker" ? "Docker" : "natif"} à jour` + (r.online === true ? ", reconnecté à Ombix" : ""),
  };
}

async function runOne(m: BulkMachine, o: BulkOptions, deps: BulkDeps): Promise<void> {
  deps.patch(m.id, { state: "running", step: undefined, detail: undefined });
  const useStored = o.useStoredPasswords && m.hasStoredPassword;
  const sudoPassword = useStored && !o.retry ? null : o.sudoPassword || null;
  const onProgress = (p: AgentProgress) =>
    deps.patch(m.id, { step: p.step, detail: p.detail ?? (p.state === "running" ? "en cours…" : undefined) });
  try {
    if (o.action === "update") {
      const r = await deps.update({ connectionId: m.id, sudoPassword, useStoredPassword: useStored }, onProgress);
      deps.patch(m.id, updateOutcome(r));
    } else {
      const r = await deps.deploy(
        {
          connectionId: m.id,
          name: m.name,
          role: null,
          kind: o.kind,
          sudoPassword,
          useStoredPassword: useStored,
          grantDocker: o.kind === "docker" && o.grantDocker,
        },
        onProgress,
      );
      deps.patch(m.id, deployOutcome(m, r));
    }
  } catch (e) {
    deps.patch(m.id, {
      state: "error",
      detail: errorText(e, o.action === "update" ? "Mise à jour impossible" : "Déploiement impossible"),
    });
  }
}

/** Runs every machine, at most three at a time, each to its end before its worker takes the next. */
export async function runBulk(machines: readonly BulkMachine[], o: BulkOptions, deps: BulkDeps): Promise<void> {
  for (const m of machines) deps.patch(m.id, { state: "waiting", step: undefined, detail: undefined });
  let next = 0;
  const worker = async () => {
    while (next < machines.length) {
      const m = machines[next++];
      await runOne(m, o, deps);
    }
  };
  await Promise.all(Array.from({ length: Math.min(BULK_PARALLEL, machines.length) }, worker));
}
