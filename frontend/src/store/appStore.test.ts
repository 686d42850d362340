import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Connection, VaultPayload } from "../api/types";
import { newConnection } from "../core/vaultDoc";
import { deferred, emptyVault, flush, installFakeShell, type FakeShell } from "../test/fakeShell";
import { handleSyncEvent, resetAppStore, subscribeStoreToSync, useAppStore } from "./appStore";

const st = () => useAppStore.getState();

function vaultWith(connections: Connection[], extra: Partial<VaultPayload> = {}): VaultPayload {
  return { ...emptyVault(), connections, ...extra };
}

let shell: FakeShell;

async function unlockWith(vault: VaultPayload) {
  shell.handle("unlock_vault", vault);
  await st().unlock("/v/test.hxv", "pw");
}

beforeEach(() => {
  shell = installFakeShell();
  resetAppStore();
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
  vi.useRealTimers();
});

describe("unlock failures", () => {
  it.each([
    ["mot de passe maître invalide ou données corrompues", "Mot de passe incorrect"],
    ["fichier tronqué ou corrompu", "fichier tronqué ou corrompu"],
    ["en-tête corrompu : version 7", "en-tête corrompu : version 7"],
    [{ message: "lecture impossible : No such file" }, "lecture impossible : No such file"],
    [null, "Mot de passe incorrect"],
  ])("core answer %j shows %j", async (answer, shown) => {
    shell.handle("unlock_vault", () => {
      throw answer;
    });
    await st().unlock("/v/a.hxv", "pw");
    expect(st().locked).toBe(true);
    expect(st().unlocking).toBe(false);
    expect(st().unlockError).toBe(shown);
  });

  it("biometric failure shows the core text or the fallback", async () => {
    shell.handle("biometric_unlock", () => {
      throw "déverrouillage biométrique non configuré pour cette base";
    });
    await st().biometricUnlock("/v/a.hxv");
    expect(st().unlockError).toBe("déverrouillage biométrique non configuré pour cette base");
    shell.handle("biometric_unlock", () => {
      throw {};
    });
    await st().biometricUnlock("/v/a.hxv");
    expect(st().unlockError).toBe("Échec du déverrouillage biométrique");
  });

  it("creation failure is passed on unchanged", async () => {
    shell.handle("create_vault", () => {
      throw "aucun chemin de base sélectionné";
    });
    await expect(st().createVault(" ", "pass")).rejects.toBe("aucun chemin de base sélectionné");
    expect(st().unlocking).toBe(false);
    expect(st().locked).toBe(true);
  });
});

describe("saving", () => {
  it("two quick edits send two saves with the same base revision, the second carrying both", async () => {
    const a = newConnection({ name: "a", host: "h1" });
    const b = newConnection({ name: "b", host: "h2" });
    await unlockWith(vaultWith([a, b]));
    const first = deferred<number>();
    shell.handle("save_vault", () => first.promise);
    st().updateConnection(a.id, { name: "a2" });
    st().updateConnection(b.id, { name: "b2" });
    const saves = shell.callsOf("save_vault");
    expect(saves.map((s) => s.baseRevision)).toEqual([0, 0]);
    const names = (s: Record<string, unknown>) => (s.payload as VaultPayload).connections.map((c) => c.name);
    expect(names(saves[0])).toEqual(["a2", "b"]);
    expect(names(saves[1])).toEqual(["a2", "b2"]);
    first.resolve(1);
    await flush();
    // The answer does not move the revision; only "applied" events do.
    expect(st().vaultRevision).toBe(0);
  });

  it("a failed save keeps the edit and shows the core's text", async () => {
    const a = newConnection({ name: "a" });
    await unlockWith(vaultWith([a]));
    shell.handle("save_vault", () => {
      throw "écriture impossible : disque plein";
    });
    st().updateConnection(a.id, { name: "renamed" });
    await flush();
    expect(st().vault!.connections[0].name).toBe("renamed");
    expect(st().toasts.map((t) => t.message)).toEqual([
      "Échec de l'enregistrement de la base — écriture impossible : disque plein",
    ]);
  });

  it("an edit stamps the document but a counted use leaves the record's modifiedAt", async () => {
    const a = newConnection({ name: "a", host: "h", modifiedAt: "2020-01-01T00:00:00.000Z" });
    await unlockWith(vaultWith([a]));
    await st().openConnectionSession(a.id);
    const c = st().vault!.connections[0];
    expect(c.usageCount).toBe(1);
    expect(c.usageByDevice).toEqual({ "device-test": 1 });
    expect(c.modifiedAt).toBe("2020-01-01T00:00:00.000Z");
    expect(st().vault!.meta.modifiedAt).not.toBe(emptyVault().meta.modifiedAt);
    // A second open only focuses the tab and counts nothing.
    st().setActiveSession(null);
    await st().openConnectionSession(a.id);
    expect(st().sessions).toHaveLength(1);
    expect(st().activeSessionId).toBe(st().sessions[0].id);
    expect(st().vault!.connections[0].usageCount).toBe(1);
    expect(shell.callsOf("save_vault")).toHaveLength(1);
  });

  it("locking waits for saves in flight before locking the core", async () => {
    const a = newConnection({ name: "a" });
    await unlockWith(vaultWith([a]));
    const save = deferred<number>();
    shell.handle("save_vault", () => save.promise);
    st().updateConnection(a.id, { name: "b" });
    st().lock();
    expect(st().locked).toBe(true);
    await flush();
    expect(shell.callsOf("lock_vault")).toHaveLength(0);
    save.resolve(1);
    await flush(10);
    expect(shell.callsOf("lock_vault")).toHaveLength(1);
  });
});

describe("applyRemoteVault", () => {
  const remote = (name: string) => vaultWith([newConnection({ id: "c1", name, host: "h" })]);

  it.each([
    // [store revision, incoming revision, replaced]
    [3, 2, false],
    [3, 3, true],
    [3, 4, true],
  ])("store at %i, event at %i: replaced %s", async (have, incoming, replaced) => {
    await unlockWith(remote("old"));
    st().applyRemoteVault(remote("mid"), have);
    st().applyRemoteVault(remote("new"), incoming);
    expect(st().vaultRevision).toBe(replaced ? incoming : have);
    expect(st().vault!.connections[0].name).toBe(replaced ? "new" : "mid");
  });

  it("an event during a running unlock is applied after it; revision 0 is not", async () => {
    for (const [revision, expectName] of [
      [5, "remote"],
      [0, "local"],
    ] as const) {
      resetAppStore();
      const answer = deferred<VaultPayload>();
      shell.handle("unlock_vault", () => answer.promise);
      const p = st().unlock("/v/a.hxv", "pw");
      st().applyRemoteVault(remote("remote"), revision);
      answer.resolve(remote("local"));
      await p;
      expect(st().vault!.connections[0].name).toBe(expectName);
      expect(st().vaultRevision).toBe(revision);
    }
  });

  it("an event while locked and idle is dropped", () => {
    st().applyRemoteVault(remote("x"), 9);
    expect(st().vault).toBeNull();
  });

  it("toasts only when what the user sees changed", async () => {
    const base = vaultWith([newConnection({ id: "c1", name: "n", host: "h" })]);
    await unlockWith(base);
    const counted = { ...base, connections: [{ ...base.connections[0], usageCount: 4, osDetected: "debian" }] };
    st().applyRemoteVault(counted, 1);
    const settings = { ...counted, settings: { ...counted.settings, theme: "light" } };
    st().applyRemoteVault(settings, 2);
    expect(st().toasts).toHaveLength(0);
    const renamed = { ...settings, connections: [{ ...settings.connections[0], name: "autre" }] };
    st().applyRemoteVault(renamed, 3);
    expect(st().toasts.map((t) => t.message)).toEqual(["Coffre mis à jour depuis le serveur"]);
  });

  it("the sync event stream reaches the store", async () => {
    subscribeStoreToSync();
    await flush();
    await unlockWith(remote("a"));
    shell.emit("sync://event", { kind: "applied", vault: remote("b"), revision: 2 });
    expect(st().vault!.connections[0].name).toBe("b");
    shell.emit("sync://event", { kind: "status", enabled: true, connected: false, lastError: "hors ligne" });
    expect(st().syncStatus).toEqual({ enabled: true, connected: false, lastError: "hors ligne" });
  });
});

describe("results after a lock are dropped", () => {
  it("sync status, reachability and agent links", async () => {
    const status = deferred();
    const probe = deferred();
    const agents = deferred();
    shell.handle("sync_status", () => status.promise);
    shell.handle("probe_hosts", () => probe.promise);
    shell.handle("ombix_agents", () => agents.promise);
    await unlockWith(vaultWith([newConnection({ id: "c1", host: "h", port: 22 })]));
    st().lock();
    status.resolve({ enabled: true, connected: true });
    probe.resolve({ c1: true });
    agents.resolve([{ connectionId: "c1", machineId: "m", machineName: "n", status: "online" }]);
    await flush(10);
    expect(st().syncStatus).toBeNull();
    expect(st().reachability).toEqual({});
    expect(st().ombixAgents).toEqual({});
    expect(st().ombixAvailable).toBe(false);
    handleSyncEvent({ kind: "status", enabled: true, connected: true });
    expect(st().syncStatus).toBeNull();
  });

  it("only one probe runs at a time, over hosts that can be probed", async () => {
    const probe = deferred();
    shell.handle("probe_hosts", () => probe.promise);
    await unlockWith(
      vaultWith([
        newConnection({ id: "ok", host: " h1 ", port: 22 }),
        newConnection({ id: "serial", host: "COM1", port: 9600, protocol: "serial" }),
        newConnection({ id: "blank", host: "  ", port: 22 }),
        newConnection({ id: "port", host: "h", port: 70000 }),
      ]),
    );
    // The unlock started one probe; a second call while it runs does nothing.
    void st().refreshReachability();
    expect(shell.callsOf("probe_hosts")).toEqual([{ targets: [{ id: "ok", host: "h1", port: 22 }] }]);
    probe.resolve({ ok: true });
    await flush();
    expect(st().reachability).toEqual({ ok: true });
  });
});

describe("dialogs", () => {
  it("one at a time: an open replaces the open one, a close closes only its own kind, a lock closes it", async () => {
    await unlockWith(vaultWith([newConnection({ id: "a", host: "h" })]));
    st().openKeyDeploy(["a"]);
    expect(st().dialog).toEqual({ kind: "keyDeploy", connectionIds: ["a"] });
    st().openNetboxSync(null);
    expect(st().dialog).toEqual({ kind: "netboxSync", folderId: null });
    st().closeKeyDeploy();
    st().setKeysManagerOpen(false);
    expect(st().dialog).toEqual({ kind: "netboxSync", folderId: null });
    st().closeNetboxSync();
    expect(st().dialog).toBeNull();
    st().setKeysManagerOpen(true);
    st().lock();
    expect(st().dialog).toBeNull();
  });
});

describe("one probe at a time across lock and unlock", () => {
  it("a probe started before a lock never applies its answer after the next unlock", async () => {
    const probes: ReturnType<typeof deferred>[] = [];
    shell.handle("probe_hosts", () => {
      const d = deferred();
      probes.push(d);
      return d.promise;
    });
    const vault = vaultWith([newConnection({ id: "c1", host: "h", port: 22 })]);
    await unlockWith(vault);
    expect(probes).toHaveLength(1);
    st().lock();
    await unlockWith(vault);
    // The first probe still runs: no second one beside it.
    void st().refreshReachability();
    expect(probes).toHaveLength(1);

    probes[0].resolve({ c1: false });
    await flush(10);
    expect(st().reachability).toEqual({});
    // Its late answer dropped, a fresh probe runs for the new unlock, and only one.
    expect(probes).toHaveLength(2);
    void st().refreshReachability();
    expect(probes).toHaveLength(2);
    probes[1].resolve({ c1: true });
    await flush(10);
    expect(st().reachability).toEqual({ c1: true });
    void st().refreshReachability();
    expect(probes).toHaveLength(3);
  });

  it("a failed late probe still lets the next one start", async () => {
    const probes: ReturnType<typeof deferred>[] = [];
    shell.handle("probe_hosts", () => {
      const d = deferred();
      probes.push(d);
      return d.promise;
    });
    const vault = vaultWith([newConnection({ id: "c1", host: "h", port: 22 })]);
    await unlockWith(vault);
    st().lock();
    probes[0].reject("délai dépassé");
    await flush(10);
    expect(probes).toHaveLength(1);
    await unlockWith(vault);
    expect(probes).toHaveLength(2);
  });
});

describe("deleting connections", () => {
  it("undo restores the records with their histories", async () => {
    const conns = ["a", "b", "c", "d"].map((n) => newConnection({ id: n, name: n, host: n }));
    const history = conns.map((c) => ({ connectionId: c.id, entries: [{ command: `ls ${c.id}`, at: "t" }] }));
    await unlockWith(vaultWith(conns, { history }));
    st().selectConnection("b");
    st().deleteConnections(["a", "b", "c", "zz"]);
    expect(st().vault!.connections.map((c) => c.id)).toEqual(["d"]);
    expect(st().vault!.history!.map((h) => h.connectionId)).toEqual(["d"]);
    expect(st().selectedConnectionId).toBeNull();
    const [toast] = st().toasts;
    expect(toast.message).toBe("3 connexions supprimées");
    expect(toast.actionLabel).toBe("Annuler");
    toast.onAction!();
    const v = st().vault!;
    expect(v.connections.map((c) => c.id).sort()).toEqual(["a", "b", "c", "d"]);
    expect(v.history!.find((h) => h.connectionId === "b")!.entries[0].command).toBe("ls b");
    const last = shell.callsOf("save_vault").at(-1)!.payload as VaultPayload;
    expect(last.connections).toHaveLength(4);
  });

  it("one connection names it and reselects it on undo", async () => {
    await unlockWith(vaultWith([newConnection({ id: "a", name: "web01" })]));
    st().deleteConnection("a");
    expect(st().toasts[0].message).toBe("« web01 » supprimée");
    st().toasts[0].onAction!();
    expect(st().selectedConnectionId).toBe("a");
  });

  it("deleting nothing that exists does nothing", async () => {
    await unlockWith(vaultWith([]));
    st().deleteConnections(["nope"]);
    expect(st().toasts).toHaveLength(0);
    expect(shell.callsOf("save_vault")).toHaveLength(0);
  });

  it("toasts vanish after 7 s", async () => {
    vi.useFakeTimers();
    st().pushToast("x");
    vi.advanceTimersByTime(6999);
    expect(st().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(st().toasts).toHaveLength(0);
  });
});

describe("sessions and split", () => {
  async function threeSessions() {
    const conns = ["a", "b", "c"].map((n) => newConnection({ id: n, name: n, host: n, protocol: "ssh" }));
    await unlockWith(vaultWith(conns));
    for (const c of conns) await st().openConnectionSession(c.id);
    return st().sessions.map((s) => s.id);
  }

  it("closing the left pane of a split activates the right one and ends the split", async () => {
    const [a, b] = await threeSessions();
    st().showSideBySide(a, b);
    expect(st().split).toEqual({ left: a, right: b });
    st().toggleInputLink();
    expect(st().inputLinked).toBe(true);
    st().closeSession(a);
    expect(st().split).toBeNull();
    expect(st().inputLinked).toBe(false);
    expect(st().activeSessionId).toBe(b);
  });

  it.each([
    // [active index or null, direction, expected index]
    [2, 1, 0],
    [0, -1, 2],
    [null, 1, 0],
    [null, -1, 2],
    [1, 1, 2],
  ] as const)("cycle from %s by %i goes to %i", async (from, dir, to) => {
    const ids = await threeSessions();
    st().setActiveSession(from === null ? null : ids[from]);
    st().cycleSession(dir);
    expect(st().activeSessionId).toBe(ids[to]);
  });
});

describe("edits of tags and folders", () => {
  it("editConnections adds and removes tags case-insensitively and stamps only changed records", async () => {
    const a = newConnection({ id: "a", tags: ["Prod", "web"], modifiedAt: "x" });
    const b = newConnection({ id: "b", tags: ["db", "Linux"], modifiedAt: "x" });
    await unlockWith(vaultWith([a, b]));
    st().editConnections(["a", "b"], { addTags: [" linux ", "LINUX", ""], removeTags: ["prod"] });
    const [ra, rb] = st().vault!.connections;
    expect(ra.tags).toEqual(["web", "linux"]);
    expect(rb.tags).toEqual(["db", "Linux"]);
    expect(ra.modifiedAt).not.toBe("x");
    expect(rb.modifiedAt).toBe("x");
  });

  it("deleteFolder removes the subtree, its connections and their histories", async () => {
    const folders = [
      { id: "f1", name: "un", parentId: null },
      { id: "f2", name: "deux", parentId: "f1" },
      { id: "f3", name: "trois", parentId: null },
    ];
    const conns = [
      newConnection({ id: "a", folderId: "f2" }),
      newConnection({ id: "b", folderId: "f3" }),
    ];
    await unlockWith(vaultWith(conns, { folders, history: [{ connectionId: "a", entries: [] }] }));
    st().selectFolder("f2");
    st().selectConnection("a");
    st().deleteFolder("f1");
    const v = st().vault!;
    expect(v.folders.map((f) => f.id)).toEqual(["f3"]);
    expect(v.connections.map((c) => c.id)).toEqual(["b"]);
    expect(v.history).toEqual([]);
    expect(st().selectedFolderId).toBeNull();
    expect(st().selectedConnectionId).toBeNull();
  });
});

describe("lock", () => {
  it("resets the state and stops the refresh timers", async () => {
    vi.useFakeTimers();
    await unlockWith(vaultWith([newConnection({ id: "a", host: "h" })]));
    st().pushToast("x");
    st().setSearch("abc");
    st().lock();
    expect(st()).toMatchObject({ locked: true, vault: null, toasts: [], search: "", sessions: [] });
    const before = shell.callsOf("probe_hosts").length;
    vi.advanceTimersByTime(180_000);
    expect(shell.callsOf("probe_hosts").length).toBe(before);
  });

  it("refreshes every 60 s while unlocked", async () => {
    vi.useFakeTimers();
    shell.handle("ombix_agents", []);
    await unlockWith(vaultWith([newConnection({ id: "a", host: "h" })]));
    await vi.advanceTimersByTimeAsync(0);
    const probes = shell.callsOf("probe_hosts").length;
    const agents = shell.callsOf("ombix_agents").length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.callsOf("probe_hosts").length).toBe(probes + 1);
    expect(shell.callsOf("ombix_agents").length).toBe(agents + 1);
  });
});
