import { describe, expect, it } from "vitest";
import * as edits from "./recordEdits";
import { newConnection } from "./vaultDoc";
import type { VaultPayload } from "./vaultTypes";

const now = "2026-02-01T10:00:00.000Z";

function vault(): VaultPayload {
  return {
    meta: { name: "v", createdAt: "2026-01-01T00:00:00Z", modifiedAt: "2026-01-01T00:00:00Z" },
    folders: [
      { id: "f", name: "Web", parentId: null, color: "#4C8CFF" },
      { id: "g", name: "Front", parentId: "f" },
    ],
    connections: [
      newConnection({ id: "a", name: "a", host: "a", folderId: "f", tags: ["prod"] }),
      newConnection({ id: "b", name: "b", host: "b", folderId: "g", keyId: "k", authMethod: "key" }),
      newConnection({ id: "c", name: "c", host: "c", folderId: null }),
    ],
    settings: { autoLockMinutes: 10, theme: "dark" },
    deleted: [],
    history: [{ connectionId: "b", entries: [{ command: "ls", at: now }] }],
    snippets: [{ id: "s", name: "up", command: "uptime", createdAt: now, modifiedAt: now }],
    sshKeys: [
      { id: "k", name: "clé", algorithm: "ssh-ed25519", publicKey: "", fingerprint: "", comment: "", privateKey: "", createdAt: now, modifiedAt: now },
    ],
  };
}

describe("record edits that change nothing give the same document (so nothing is saved)", () => {
  const v = vault();
  const withOs = edits.setDetectedOs(v, "a", "debian");
  it.each([
    ["moving to the folder it is in", v, (x: VaultPayload) => edits.moveConnections(x, ["a"], "f", now)],
    ["a bulk edit adding a tag it has, in another case", v, (x: VaultPayload) => edits.editConnections(x, ["a"], { addTags: [" PROD "] }, now)],
    ["a bulk edit of unknown ids", v, (x: VaultPayload) => edits.editConnections(x, ["zz"], { removeTags: ["prod"] }, now)],
    ["the same detected system", withOs, (x: VaultPayload) => edits.setDetectedOs(x, "a", "debian")],
    ["renaming a folder to its own trimmed name", v, (x: VaultPayload) => edits.renameFolder(x, "f", "  Web ", now)],
    ["renaming to a blank name", v, (x: VaultPayload) => edits.renameFolder(x, "f", "   ", now)],
    ["the same colour", v, (x: VaultPayload) => edits.setFolderColor(x, "f", "#4C8CFF", now)],
    ["no colour on a folder without one", v, (x: VaultPayload) => edits.setFolderColor(x, "g", null, now)],
    ["renaming a key to its own name", v, (x: VaultPayload) => edits.renameSshKey(x, "k", "clé", now)],
    ["deleting an unknown key", v, (x: VaultPayload) => edits.deleteSshKey(x, "zz", now)],
  ])("%s", (_, input, run) => {
    const before = JSON.stringify(input);
    expect(run(input)).toBe(input);
    expect(JSON.stringify(input)).toBe(before);
  });
});

describe("record edits", () => {
  it("removing a folder takes its subfolders, their connections and those histories", () => {
    const r = edits.removeFolder(vault(), "f");
    expect(r.vault.folders).toEqual([]);
    expect(r.vault.connections.map((c) => c.id)).toEqual(["c"]);
    expect(r.vault.history).toEqual([]);
    expect([...r.connectionIds].sort()).toEqual(["a", "b"]);
  });

  it("undoing a removal puts back only what is not there again, stamped now, with its histories", () => {
    const v = vault();
    const removed = v.connections.filter((c) => c.id !== "c");
    const gone = edits.removeConnections(v, new Set(["a", "b"]));
    const again = edits.addConnection(gone, { ...removed[0], name: "a bis" });
    const back = edits.restoreConnections(again, removed, v.history!, now);
    expect(back.restored.map((c) => c.id)).toEqual(["b"]);
    expect(back.vault.connections.find((c) => c.id === "a")!.name).toBe("a bis");
    expect(back.vault.connections.find((c) => c.id === "b")!.modifiedAt).toBe(now);
    expect(back.vault.history).toEqual(v.history);
  });

  it("deleting a key leaves its users on password login", () => {
    const out = edits.deleteSshKey(vault(), "k", now);
    const b = out.connections.find((c) => c.id === "b")!;
    expect("keyId" in b || "authMethod" in b).toBe(false);
    expect(b.modifiedAt).toBe(now);
    expect(out.sshKeys).toEqual([]);
  });

  it("a snippet without a name is named after the first 48 characters of its command", () => {
    expect(edits.newSnippet("n", "  ", `  ${"x".repeat(60)}  `, now).name).toBe("x".repeat(48));
  });
});
