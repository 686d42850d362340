import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AgentOperation, Connection, VaultPayload } from "../api/types";
import { newConnection } from "./vaultDoc";
import {
  applyAgentOperations,
  hasCredentials,
  hostAliases,
  importAgentSuggestions,
  isIpLiteral,
  namesToResolve,
  normalizeHostName,
} from "./agentEdits";
import { emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, useAppStore } from "../store/appStore";

const c = (id: string, fields: Partial<Connection> = {}) =>
  newConnection({ id, name: id, host: `${id}.lan`, protocol: "ssh", createdAt: "2026-01-01", ...fields });
const vaultOf = (connections: Connection[], extra: Partial<VaultPayload> = {}): VaultPayload => ({
  ...emptyVault(),
  connections,
  ...extra,
});
const op = (type: string, params: AgentOperation["params"] = {}, id = "o1"): AgentOperation => ({ id, type, params });

describe("host helpers", () => {
  it.each([
    [" Srv.LAN. ", "srv.lan"],
    ["srv..", "srv"],
    ["web.lan...", "web.lan"],
    ["10.0.0.1", "10.0.0.1"],
  ])("normalizeHostName(%j)", (h, n) => expect(normalizeHostName(h)).toBe(n));

  it.each([
    ["10.0.0.1", true],
    ["1.2.3", false],
    ["fe80::1", true],
    ["1234.1.1.1", false],
    ["srv.lan", false],
  ])("isIpLiteral(%j)", (h, ip) => expect(isIpLiteral(h)).toBe(ip));

  it("aliases and credentials", () => {
    expect(hostAliases("Srv.lan.", { "srv.lan": ["10.0.0.5", "FE80::1"] })).toEqual(["srv.lan", "10.0.0.5", "fe80::1"]);
    expect([c("a"), c("b", { username: " x " }), c("k", { keyId: "k" }), c("p", { keyPath: "  " }), c("w", { password: " " })].map(hasCredentials)).toEqual([
      false,
      true,
      true,
      false,
      true,
    ]);
  });

  it("names to resolve: vault hosts then operation hosts, without IPs, serials or repeats", () => {
    const v = vaultOf([c("a", { host: "A.lan" }), c("b", { host: "10.0.0.1" }), c("s", { host: "COM1", protocol: "serial" }), c("e", { host: " " })]);
    expect(namesToResolve(v, [op("add_tags", { hosts: ["a.lan.", "new.lan", "::1"] })])).toEqual(["a.lan", "new.lan"]);
  });
});

describe("importAgentSuggestions", () => {
  const now = new Date(2026, 2, 5);
  it("skips hosts already known by name or resolved address, and repeats in one batch", () => {
    const v = vaultOf([c("nas", { host: "nas.lan", protocol: "ssh" })]);
    const r = importAgentSuggestions(
      v,
      [
        { host: "192.168.1.10", port: 22, protocol: "ssh" },
        { host: "pve.lan", name: " Proxmox ", port: 22, protocol: "ssh", tags: ["a", "a"], notes: "vu par l’agent" },
        { host: "PVE.lan", port: 22, protocol: "ssh" },
        { host: "pve.lan", port: 3389, protocol: "rdp", os: "windows" },
        { host: "x", port: 23, protocol: "telnet" },
        { host: "  ", port: 22, protocol: "ssh" },
      ],
      { "nas.lan": ["192.168.1.10"] },
      now,
    );
    expect(r.added).toBe(2);
    expect(r.skipped).toBe(4);
    const [folder] = r.vault.folders;
    expect(folder).toMatchObject({ name: "homelab", parentId: null });
    const [ssh, rdp] = r.vault.connections.slice(1);
    expect(ssh).toMatchObject({ name: "Proxmox", host: "pve.lan", protocol: "ssh", tags: ["a"], folderId: folder.id, os: "auto" });
    expect(ssh.notes).toBe("vu par l’agent\nAjoutée par Ombix le 05/03/2026 — identifiants à compléter.");
    expect(rdp).toMatchObject({ name: "pve.lan", protocol: "rdp", port: 3389, os: "windows" });
  });

  it("reuses a root homelab folder of any case, and changes nothing when none is kept", () => {
    const folders = [
      { id: "sub", name: "HomeLab", parentId: "x" },
      { id: "root", name: " homelab ", parentId: null },
    ];
    const v = vaultOf([], { folders });
    const r = importAgentSuggestions(v, [{ host: "h", port: 22, protocol: "ssh" }], {});
    expect(r.vault.folders).toBe(folders);
    expect(r.vault.connections[0].folderId).toBe("root");
    const none = importAgentSuggestions(v, [{ host: "h", port: 1, protocol: "vnc" }], {});
    expect(none).toEqual({ vault: v, added: 0, skipped: 1 });
  });
});

describe("applyAgentOperations", () => {
  it("dedupe of three bare records of one host keeps the oldest; a resolved address alone never deletes", () => {
    const v = vaultOf([
      c("b", { host: "web.lan", createdAt: "2026-02-01" }),
      c("a", { host: "WEB.lan.", createdAt: "2026-01-01" }),
      c("c", { host: " web.LAN.. ", createdAt: "2026-04-01" }),
      c("ip", { host: "10.0.0.7", createdAt: "2026-03-01" }),
      c("rdp", { host: "web.lan", protocol: "rdp" }),
    ], { history: [{ connectionId: "b", entries: [] }, { connectionId: "a", entries: [] }] });
    const r = applyAgentOperations(v, [op("dedupe")], { "web.lan": ["10.0.0.7"] });
    expect(r.vault.connections.map((x) => x.id)).toEqual(["a", "ip", "rdp"]);
    expect(r.removedIds.sort()).toEqual(["b", "c"]);
    expect(r.vault.history!.map((h) => h.connectionId)).toEqual(["a"]);
    expect(r.results[0].summary).toBe("2 doublons sans identifiant supprimés");
    expect(r.results[0].details).toContain("supprimée : b (web.lan) — doublon de a (WEB.lan.)");
  });

  it.each([
    ["SSH on 22 and on 2222 stay apart", [c("a", { host: "h", port: 22 }), c("b", { host: "h", port: 2222 })], []],
    ["same host and port are merged", [c("a", { host: "h", port: 22 }), c("b", { host: "H.", port: 22, createdAt: "2027-01-01" })], ["b"]],
    ["two names behind one address stay apart", [c("a", { host: "nas.lan" }), c("b", { host: "pve.lan" })], []],
    ["a name and its address stay apart", [c("a", { host: "nas.lan" }), c("b", { host: "192.168.1.9" })], []],
    ["the same IP literal is merged", [c("a", { host: "192.168.1.9" }), c("b", { host: " 192.168.1.9 ", createdAt: "2027-01-01" })], ["b"]],
    ["other protocols stay apart", [c("a", { host: "h", port: 22 }), c("b", { host: "h", port: 22, protocol: "rdp" })], []],
  ])("dedupe: %s", (_name, connections, removed) => {
    const resolved = { "nas.lan": ["192.168.1.9"], "pve.lan": ["192.168.1.9"], h: ["10.0.0.1"] };
    const r = applyAgentOperations(vaultOf(connections), [op("dedupe")], resolved);
    expect(r.removedIds).toEqual(removed);
  });

  it("dedupe of two records with credentials removes nothing", () => {
    const v = vaultOf([c("a", { host: "h", username: "u" }), c("b", { host: "h", password: "p" })]);
    const r = applyAgentOperations(v, [op("dedupe")], {});
    expect(r.vault.connections).toHaveLength(2);
    expect(r.changed).toBe(true);
    expect(r.results[0]).toEqual({
      id: "o1",
      ok: true,
      summary: "0 doublon sans identifiant supprimé, 1 doublon avec identifiants laissé",
      details: ["conservées (identifiants des deux côtés) : a (h), b (h)"],
    });
  });

  it("a scope naming no folder changes nothing but still reports", () => {
    const v = vaultOf([c("a", { host: "h" }), c("b", { host: "h" })]);
    const r = applyAgentOperations(v, [op("dedupe", { folder: "Absent" })], {});
    expect(r.vault).toBe(v);
    expect(r.results[0].summary).toBe("0 doublon sans identifiant supprimé (dossier « Absent »)");
  });

  it("tags: removed in scope, added where a host alias matches", () => {
    const folders = [
      { id: "f", name: "Prod", parentId: null },
      { id: "g", name: "web", parentId: "f" },
    ];
    const v = vaultOf(
      [
        c("a", { host: "a.lan", folderId: "g", tags: ["Old", "keep", "old2"] }),
        c("b", { host: "b.lan", tags: ["old"] }),
        c("s", { host: "a.lan", protocol: "serial", folderId: "g" }),
      ],
      { folders },
    );
    const r = applyAgentOperations(
      v,
      [op("remove_tags", { folder: "prod", tags: ["OLD", "old2"] }, "r"), op("add_tags", { hosts: ["10.0.0.1"], tags: ["Keep", "web", "web"] }, "t"), op("reboot", {}, "x")],
      { "a.lan": ["10.0.0.1"] },
    );
    expect(r.results.map((x) => [x.id, x.ok, x.summary])).toEqual([
      ["r", true, "2 étiquettes retirées sur 1 fiche (dossier « prod »)"],
      ["t", true, "Keep, web, web ajoutée(s) sur 1 fiche"],
      ["x", false, "opération inconnue : reboot"],
    ]);
    expect(r.vault.connections[0].tags).toEqual(["keep", "web"]);
    expect(r.results[1].details).toEqual(["a (a.lan) : web"]);
    expect(r.vault.connections[1].tags).toEqual(["old"]);
  });
});

describe("refreshOmbixAgents in the store", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    resetAppStore();
  });
  afterEach(() => shell.uninstall());

  it("links, then suggestions and operations: one edit each, a toast each, results reported", async () => {
    shell.handle("ombix_agents", [{ connectionId: "a", machineId: "m", machineName: "n", status: "online" }]);
    shell.handle("ombix_claim_suggestions", [{ host: "new.lan", port: 22, protocol: "ssh" }]);
    shell.handle("ombix_claim_operations", [op("dedupe")]);
    shell.handle("resolve_hosts", {});
    shell.handle("ombix_report_operations", null);
    shell.handle("unlock_vault", vaultOf([c("a", { host: "h" }), c("b", { host: "h" })]));
    await useAppStore.getState().unlock("/v.hxv", "pw");
    useAppStore.getState().selectConnection("b");
    await flush(30);
    const s = useAppStore.getState();
    expect(s.ombixAvailable).toBe(true);
    expect(s.ombixAgents.a.machineId).toBe("m");
    expect(s.vault!.connections.map((x) => x.host)).toEqual(["h", "new.lan"]);
    expect(s.selectedConnectionId).toBeNull();
    expect(s.toasts.map((t) => t.message)).toEqual([
      "Ombix a ajouté 1 connexion dans « homelab » (identifiants à compléter)",
      "Ombix : 1 doublon sans identifiant supprimé",
    ]);
    expect(shell.callsOf("save_vault")).toHaveLength(2);
    expect(shell.callsOf("ombix_report_operations")[0].results).toEqual([
      { id: "o1", ok: true, summary: "1 doublon sans identifiant supprimé", details: ["supprimée : b (h) — doublon de a (h)"] },
    ]);
    expect(shell.callsOf("resolve_hosts")[0].names).toEqual(["h", "new.lan"]);
  });

  it("records removed by an agent operation come back with the toast's Annuler", async () => {
    shell.handle("ombix_agents", []);
    shell.handle("ombix_claim_suggestions", []);
    shell.handle("ombix_claim_operations", [op("dedupe")]);
    shell.handle("resolve_hosts", {});
    shell.handle("ombix_report_operations", null);
    const history = [{ connectionId: "b", entries: [{ command: "ls", at: "2026-01-01T00:00:00Z" }] }];
    shell.handle("unlock_vault", vaultOf([c("a", { host: "h" }), c("b", { host: "h", createdAt: "2027-01-01" })], { history }));
    await useAppStore.getState().unlock("/v.hxv", "pw");
    await flush(30);
    expect(useAppStore.getState().vault!.connections.map((x) => x.id)).toEqual(["a"]);
    const [toast] = useAppStore.getState().toasts;
    expect(toast.message).toBe("Ombix : 1 doublon sans identifiant supprimé");
    expect(toast.actionLabel).toBe("Annuler");
    toast.onAction!();
    const v = useAppStore.getState().vault!;
    expect(v.connections.map((x) => x.id)).toEqual(["a", "b"]);
    expect(v.history!.find((h) => h.connectionId === "b")!.entries[0].command).toBe("ls");
    expect((shell.callsOf("save_vault").at(-1)!.payload as VaultPayload).connections).toHaveLength(2);
  });

  it("an operation that removes nothing has no undo", async () => {
    shell.handle("ombix_agents", []);
    shell.handle("ombix_claim_suggestions", []);
    shell.handle("ombix_claim_operations", [op("add_tags", { hosts: ["h"], tags: ["x"] })]);
    shell.handle("resolve_hosts", {});
    shell.handle("ombix_report_operations", null);
    shell.handle("unlock_vault", vaultOf([c("a", { host: "h" })]));
    await useAppStore.getState().unlock("/v.hxv", "pw");
    await flush(30);
    const [toast] = useAppStore.getState().toasts;
    expect(toast.message).toBe("Ombix : x ajoutée(s) sur 1 fiche");
    expect(toast.actionLabel).toBeUndefined();
  });

  it("a failing agent list claims nothing", async () => {
    shell.handle("ombix_claim_suggestions", []);
    shell.handle("unlock_vault", vaultOf([]));
    await useAppStore.getState().unlock("/v.hxv", "pw");
    await flush(10);
    expect(useAppStore.getState().ombixAvailable).toBe(false);
    expect(shell.callsOf("ombix_claim_suggestions")).toHaveLength(0);
  });
});
