import { describe, expect, it } from "vitest";
import type { AgentProgress, DeployRequest, DeployResult, UpdateResult } from "../api/agent";
import { deployOutcome, runBulk, updateOutcome, type BulkMachine, type BulkOptions, type BulkRow } from "./bulkRun";

const machine = (i: number, stored = true): BulkMachine => ({
  id: `c${i}`,
  name: `srv${i}`,
  username: `admin${i}`,
  hasStoredPassword: stored,
});

const options = (o: Partial<BulkOptions> = {}): BulkOptions => ({
  action: "deploy",
  kind: "native",
  useStoredPasswords: true,
  sudoPassword: "",
  grantDocker: false,
  retry: false,
  ...o,
});

/** Deployments that stay open until the test answers them, each with its own progress channel. */
function scripted() {
  const rows: Record<string, BulkRow> = {};
  const open = new Map<string, { resolve: (r: DeployResult) => void; reject: (e: unknown) => void; progress: (p: AgentProgress) => void }>();
  const requests: DeployRequest[] = [];
  let maxRunning = 0;
  const running = () => Object.values(rows).filter((r) => r.state === "running").length;
  const deps = {
    deploy: (request: DeployRequest, progress: (p: AgentProgress) => void) =>
      new Promise<DeployResult>((resolve, reject) => {
        requests.push(request);
        open.set(request.connectionId, { resolve, reject, progress });
      }),
    update: () => Promise.reject("non utilisé"),
    patch: (id: string, change: BulkRow) => {
      rows[id] = { ...rows[id], ...change };
      maxRunning = Math.max(maxRunning, running());
    },
  };
  return { rows, open, requests, deps, running, max: () => maxRunning };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the bulk run", () => {
  it("runs seven machines never more than three at a time, in target order, all to a final state", async () => {
    const s = scripted();
    const machines = Array.from({ length: 7 }, (_, i) => machine(i + 1));
    const done = runBulk(machines, options(), s.deps);
    await settle();
    expect([...s.open.keys()]).toEqual(["c1", "c2", "c3"]);
    expect(s.rows.c4.state).toBe("waiting");
    // Progress of one machine touches its own row only.
    s.open.get("c2")!.progress({ step: "check", state: "running" });
    s.open.get("c1")!.progress({ step: "connect", state: "done", detail: "admin1@h" });
    expect(s.rows.c2).toEqual({ state: "running", step: "check", detail: "en cours…" });
    expect(s.rows.c1).toEqual({ state: "running", step: "connect", detail: "admin1@h" });
    const answers: Record<string, () => void> = {};
    for (let i = 1; i <= 7; i++) {
      const id = `c${i}`;
      answers[id] = () => {
        const o = s.open.get(id)!;
        s.open.delete(id);
        if (i === 5) o.reject("Serveur Halvex injoignable");
        else if (i === 6) o.resolve({ machineId: "", online: false, needs: "sudo_password", needsPassword: true });
        else o.resolve({ machineId: `m${i}`, online: i !== 7, hostname: i === 1 ? "web" : undefined, needsPassword: false });
      };
    }
    for (const id of ["c2", "c1", "c3", "c4", "c5", "c6", "c7"]) {
      while (!s.open.has(id)) await settle();
      expect(s.running()).toBeLessThanOrEqual(3);
      answers[id]();
      await settle();
    }
    await done;
    expect(s.max()).toBe(3);
    expect(s.requests.map((r) => r.connectionId)).toEqual(["c1", "c2", "c3", "c4", "c5", "c6", "c7"]);
    expect(Object.fromEntries(Object.entries(s.rows).map(([k, v]) => [k, [v.state, v.detail]]))).toEqual({
      c1: ["done", "En ligne dans Ombix (web)"],
      c2: ["done", "En ligne dans Ombix"],
      c3: ["done", "En ligne dans Ombix"],
      c4: ["done", "En ligne dans Ombix"],
      c5: ["error", "Serveur Halvex injoignable"],
      c6: ["needs", "Mot de passe administrateur (sudo) requis ou refusé."],
      c7: ["warn", "L’agent tourne mais n’a pas encore joint Ombix."],
    });
  });

  it("sends the typed password unless the record's own is used on a first run, and on every retry", async () => {
    const s = scripted();
    const run = runBulk([machine(1, true), machine(2, false)], options({ sudoPassword: "tapé", kind: "docker", grantDocker: true }), s.deps);
    await settle();
    for (const o of s.open.values()) o.resolve({ machineId: "m", online: true, needsPassword: false });
    await run;
    expect(s.requests.map((r) => [r.connectionId, r.sudoPassword, r.useStoredPassword, r.grantDocker, r.kind, r.role])).toEqual([
      ["c1", null, true, true, "docker", null],
      ["c2", "tapé", false, true, "docker", null],
    ]);
    const again = scripted();
    const retry = runBulk([machine(1, true)], options({ sudoPassword: "tapé", retry: true }), again.deps);
    await settle();
    again.open.get("c1")!.resolve({ machineId: "m", online: true, needsPassword: false });
    await retry;
    expect(again.requests[0].sudoPassword).toBe("tapé");
    expect(again.requests[0].grantDocker).toBe(false);
  });
});

describe("the bulk row texts", () => {
  it("name the account that lacks Docker and tell needs, warnings and updates apart", () => {
    const m = machine(3);
    expect(deployOutcome(m, { machineId: "", online: false, needs: "docker_group", needsPassword: true })).toEqual({
      state: "needs",
      detail: "Le compte « admin3 » n’a pas accès à Docker : cochez « ajouter au groupe docker » (et le mot de passe si demandé).",
    });
    const update = (r: Partial<UpdateResult>) => updateOutcome({ needsPassword: false, ...r });
    expect(update({})).toEqual({ state: "done", detail: "Agent natif à jour" });
    expect(update({ kind: "docker", online: true })).toEqual({ state: "done", detail: "Agent Docker à jour, reconnecté à Ombix" });
    expect(update({ online: false }).state).toBe("warn");
    expect(update({ needs: "sudo_password", needsPassword: true }).detail).toBe("Mot de passe administrateur (sudo) requis ou refusé.");
  });
});
