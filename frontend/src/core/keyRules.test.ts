import { describe, expect, it } from "vitest";
import * as rules from "./keyRules";
import { newConnection } from "./vaultDoc";
import type { Connection, VaultSshKey } from "./vaultTypes";

const at = "2026-01-01T00:00:00.000Z";
const FP = "SHA256:q2mX7vFjzT0Kx3iVJtR4bS0n5p1dYwUa9cLhEeGfA8k";

function key(id: string, fields: Partial<VaultSshKey> = {}): VaultSshKey {
  return {
    id,
    name: `clé ${id}`,
    algorithm: "ssh-ed25519",
    publicKey: `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI${id} poste`,
    fingerprint: FP,
    comment: "poste",
    privateKey: "",
    createdAt: at,
    modifiedAt: at,
    ...fields,
  };
}

const ssh = (id: string, fields: Partial<Connection> = {}) =>
  newConnection({ id, name: id, host: `${id}.lan`, protocol: "ssh", username: "root", ...fields });

describe("a key row names its type, short fingerprint and the records that log in with it", () => {
  const users = [
    ssh("web", { authMethod: "key", keyId: "k" }),
    ssh("db", { authMethod: "key", keyId: "k" }),
    ssh("old", { authMethod: "password", keyId: "k" }),
    ssh("other", { authMethod: "key", keyId: "z" }),
  ];
  it.each([
    ["no record", key("k"), [] as Connection[], "Ed25519 · SHA256:q2mX7vFjzT0K…"],
    ["one record", key("k"), users.slice(0, 1), "Ed25519 · SHA256:q2mX7vFjzT0K… · 1 connexion"],
    ["two records; a password login and another key do not count", key("k"), users, "Ed25519 · SHA256:q2mX7vFjzT0K… · 2 connexions"],
    ["a short fingerprint is whole", key("k", { algorithm: "ssh-rsa", fingerprint: "SHA256:court" }), [], "RSA · SHA256:court"],
  ])("%s", (_, k, conns, expected) => {
    expect(rules.keyRowDetail(k, conns)).toBe(expected);
  });
});

describe("deleting a key warns about the records that will log in with their password again", () => {
  const base =
    "La clé est retirée du coffre sur tous vos appareils, sans annulation possible. Elle reste autorisée sur les serveurs où elle a été déployée : retirez-la d’abord depuis « Déployer une clé » si besoin.";
  it.each([
    ["no user", [ssh("a")], base],
    ["one user", [ssh("web", { authMethod: "key", keyId: "k" })], `${base} 1 connexion l'utilise et repassera en mot de passe : web.`],
    [
      "two users, named in list order",
      [ssh("web", { authMethod: "key", keyId: "k" }), ssh("a"), ssh("db", { authMethod: "key", keyId: "k" })],
      `${base} 2 connexions l'utilisent et repassera en mot de passe : web, db.`,
    ],
  ])("%s", (_, conns, expected) => {
    expect(rules.deleteKeyMessage(key("k"), conns)).toBe(expected);
  });
  it("the title quotes the name", () => {
    expect(rules.deleteKeyTitle({ name: "Portable" })).toBe("Supprimer « Portable » ?");
  });
});

describe("the generate form follows the key type", () => {
  it.each([
    ["ed25519", "", "Clé Ed25519", "Génération…", "Recommandé : moderne, rapide, accepté par tout serveur récent."],
    ["rsa", "   ", "Clé RSA", "Génération (quelques secondes)…", "Pour les vieux équipements (switchs, iDRAC/iLO, ESXi) qui refusent Ed25519."],
    ["rsa", " iDRAC ", " iDRAC ", "Génération (quelques secondes)…", "Pour les vieux équipements (switchs, iDRAC/iLO, ESXi) qui refusent Ed25519."],
  ] as const)("%s, typed %j → name %j", (kind, typed, name, busy, hint) => {
    expect(rules.generateKeyName(typed, kind)).toBe(name);
    expect(rules.generateButtonLabel(kind, true)).toBe(busy);
    expect(rules.generateButtonLabel(kind, false)).toBe("Générer la clé");
    expect(rules.generateHint(kind)).toBe(hint);
  });
});

describe("the import form reads the chosen file against the local list", () => {
  const files: rules.LocalKeyFile[] = [
    { name: "id_ed25519", path: "/home/a/.ssh/id_ed25519", keyType: "ssh-ed25519", encrypted: false },
    { name: "id_rsa", path: "/home/a/.ssh/id_rsa", encrypted: true },
  ];
  it.each([
    ["nothing chosen", "", true, "Nom du fichier", null],
    ["a plain listed file", "/home/a/.ssh/id_ed25519", false, "id_ed25519", null],
    ["an encrypted listed file", "/home/a/.ssh/id_rsa", true, "id_rsa", null],
    ["a file picked elsewhere", "/media/usb/cle", true, "Nom du fichier", "/media/usb/cle"],
  ])("%s", (_, path, needed, placeholder, unlisted) => {
    expect(rules.passphraseNeeded(path, files)).toBe(needed);
    expect(rules.importNamePlaceholder(path, files)).toBe(placeholder);
    expect(rules.unlistedPath(path, files)).toBe(unlisted);
  });
  it.each([
    [files[0], "id_ed25519 · ssh-ed25519"],
    [files[1], "id_rsa · chiffrée"],
  ])("option %#", (f, label) => {
    expect(rules.localKeyLabel(f)).toBe(label);
  });
});

describe("deploy targets are the SSH records among the ids, in the given order", () => {
  const conns = [ssh("a"), newConnection({ id: "r", name: "r", protocol: "rdp" }), ssh("b"), newConnection({ id: "s", protocol: "serial" })];
  it.each([
    [["b", "a"], ["b", "a"], 0, "Déployer une clé sur 2 serveurs"],
    [["a"], ["a"], 0, "Clé SSH sur a"],
    [["r", "a", "gone"], ["a"], 2, "Clé SSH sur a"],
    [["r", "s"], [], 2, "Déployer une clé sur 0 serveurs"],
    [["a", "a"], ["a"], 0, "Clé SSH sur a"],
  ])("%j", (ids, expected, ignored, title) => {
    const t = rules.deployTargets(conns, ids);
    expect(t.targets.map((c) => c.id)).toEqual(expected);
    expect(t.ignored).toBe(ignored);
    expect(rules.deployTitle(t.targets)).toBe(title);
  });
  it.each([
    [1, "1 connexion non SSH ignorée."],
    [3, "3 connexions non SSH ignorées."],
  ])("%i ignored", (n, text) => {
    expect(rules.ignoredTargetsText(n)).toBe(text);
  });
  it.each([
    [1, false, "Déployer"],
    [3, false, "Déployer sur 3"],
    [3, true, "Déploiement…"],
  ])("button for %i targets, running %s", (n, running, label) => {
    expect(rules.deployButtonLabel(n, running)).toBe(label);
  });
});

describe("the deploy dialog starts with the key the single target uses, else the first", () => {
  const keys = [key("k1"), key("k2")];
  it.each([
    ["one target using k2", [ssh("a", { authMethod: "key", keyId: "k2" })], keys, "k2"],
    ["one target whose key was deleted", [ssh("a", { authMethod: "key", keyId: "gone" })], keys, "k1"],
    ["one target with a password", [ssh("a")], keys, "k1"],
    ["two targets, the first using k2", [ssh("a", { keyId: "k2" }), ssh("b")], keys, "k1"],
    ["no vault key", [ssh("a")], [], null],
  ])("%s", (_, targets, ks, expected) => {
    expect(rules.initialDeployKey(targets, ks)).toBe(expected);
  });
  it("an option reads name, type and short fingerprint; a row reads the account", () => {
    expect(rules.keyOptionLabel(key("k1"))).toBe("clé k1 · Ed25519 · SHA256:q2mX7vFjzT0K…");
    expect(rules.targetAccount({ username: "root", host: "web.lan" })).toBe("root@web.lan");
    expect(rules.targetAccount({ username: "", host: "web.lan" })).toBe("web.lan");
  });
});

describe("a deployment's answer becomes the row's state", () => {
  it.each([
    [{ added: true, verified: true }, "done", "Clé ajoutée et vérifiée — la fiche utilise maintenant cette clé"],
    [{ added: false, verified: true }, "done", "Clé déjà présente et vérifiée — la fiche utilise maintenant cette clé"],
    [
      { added: true, verified: false, verifyError: "Authentification refusée" },
      "warn",
      "Clé ajoutée, mais la connexion par clé a échoué (Authentification refusée) — fiche inchangée. Le serveur accepte-t-il les clés (PubkeyAuthentication) ?",
    ],
    [
      { added: false, verified: false },
      "warn",
      "Clé déjà présente, mais la connexion par clé a échoué (refusée) — fiche inchangée. Le serveur accepte-t-il les clés (PubkeyAuthentication) ?",
    ],
  ])("%j", (answer, state, text) => {
    expect(rules.deployRowOf(answer)).toEqual({ state, text });
  });
  it.each([
    ["Connexion refusée (port fermé ?)", "Connexion refusée (port fermé ?)"],
    [new Error("boom"), "boom"],
    [{}, "Échec du déploiement"],
  ])("a failure %j reads %j", (error, text) => {
    expect(rules.deployFailureRow(error)).toEqual({ state: "error", text });
  });
});

describe("a deployment run goes through the targets one after the other", () => {
  it("a failure in the middle does not stop the run; only verified targets are answered", async () => {
    const log: string[] = [];
    let inFlight = 0;
    const verified = await rules.runKeyDeploy(["a", "b", "c", "d"], "k", {
      async deploy(id, keyId) {
        inFlight += 1;
        expect(inFlight).toBe(1);
        expect(keyId).toBe("k");
        await Promise.resolve();
        inFlight -= 1;
        if (id === "b") throw "Connexion refusée (port fermé ?)";
        return { added: id !== "c", verified: id !== "d", ...(id === "d" ? { verifyError: "délai dépassé" } : {}) };
      },
      onRow(id, row) {
        log.push(`${id}:${row.state}`);
      },
    });
    expect(verified).toEqual(["a", "c"]);
    expect(log).toEqual(["a:running", "a:done", "b:running", "b:error", "c:running", "c:done", "d:running", "d:warn"]);
  });
});

describe("an authorized key line is named after the vault key, its comment or its fingerprint", () => {
  const keys = [key("k1", { name: "Portable" })];
  const line = (fields: Partial<rules.AuthorizedKeyLine>): rules.AuthorizedKeyLine => ({
    algorithm: "ssh-ed25519",
    body: "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGz0Qx9kLmNoPqRsTuVwXyZ",
    fingerprint: FP,
    comment: "anne@poste",
    usedByConnection: false,
    ...fields,
  });
  it.each([
    ["a vault key", line({ vaultKeyId: "k1" }), "Portable", "SHA256:q2mX7vFjzT0K…"],
    ["a vault id no longer in the vault", line({ vaultKeyId: "gone" }), "anne@poste", "SHA256:q2mX7vFjzT0K…"],
    ["no comment", line({ comment: "" }), "SHA256:q2mX7vFjzT0K…", "SHA256:q2mX7vFjzT0K…"],
    ["no comment and no fingerprint", line({ comment: "", fingerprint: undefined }), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"],
  ])("%s", (_, l, name, short) => {
    expect(rules.authorizedKeyName(l, keys)).toBe(name);
    expect(rules.authorizedKeyShort(l)).toBe(short);
  });
});

describe("removing a key from the server warns when the record logs in with it", () => {
  const base = "« Portable » ne pourra plus ouvrir de session sur web.lan avec le compte root.";
  it.each([
    ["not the record's key", { host: "web.lan", username: "root", password: "" }, false, base],
    [
      "the record's key, with a password",
      { host: "web.lan", username: "root", password: "x" },
      true,
      `${base} La fiche se connecte avec cette clé : elle repassera en mot de passe.`,
    ],
    [
      "the record's key, without a password",
      { host: "web.lan", username: "root", password: "" },
      true,
      `${base} Attention : la fiche se connecte avec cette clé et n’a pas de mot de passe enregistré : vous risquez de ne plus pouvoir vous connecter.`,
    ],
    [
      "no user name",
      { host: "web.lan", username: "", password: "" },
      false,
      "« Portable » ne pourra plus ouvrir de session sur web.lan avec le compte (fiche).",
    ],
  ])("%s", (_, conn, used, text) => {
    expect(rules.removeKeyMessage("Portable", conn, used)).toBe(text);
  });
  it.each([
    [true, "Clé retirée du serveur"],
    [false, "Clé déjà absente du serveur"],
  ])("the core answering %s reads %j", (answer, text) => {
    expect(rules.removedToast(answer)).toBe(text);
  });
});
