// The texts and decisions of the SSH key dialogs (manager, generate and import forms, deployment,
// the server's authorized keys), apart from the views so that each rule is tested on its own.
// Private keys never reach the front end: everything here reads public parts and metadata only.
import type { Connection, VaultSshKey } from "./vaultTypes";
import { connectionsUsingKey, errorText, keyTypeLabel, shortText } from "./vaultDoc";

export type KeyKind = "ed25519" | "rsa";

const s = (n: number) => (n > 1 ? "s" : "");

// ---- Key list -------------------------------------------------------------------------------

/** The second line of a key row: type, short fingerprint and how many records log in with it. */
export function keyRowDetail(key: VaultSshKey, connections: Connection[]): string {
  const n = connectionsUsingKey(connections, key).length;
  const usage = n > 0 ? ` · ${n} connexion${s(n)}` : "";
  return `${keyTypeLabel(key.algorithm)} · ${shortText(key.fingerprint)}${usage}`;
}

export function deleteKeyTitle(key: Pick<VaultSshKey, "name">): string {
  return `Supprimer « ${key.name} » ?`;
}

/** The confirmation text; the records that use the key are named, they fall back to their password. */
export function deleteKeyMessage(key: VaultSshKey, connections: Connection[]): string {
  const base =
    "La clé est retirée du coffre sur tous vos appareils, sans annulation possible. Elle reste autorisée sur les serveurs où elle a été déployée : retirez-la d’abord depuis « Déployer une clé » si besoin.";
  const users = connectionsUsingKey(connections, key);
  const n = users.length;
  if (n === 0) return base;
  const nt = n > 1 ? "nt" : "";
  return `${base} ${n} connexion${s(n)} l'utilise${nt} et repassera en mot de passe : ${users.map((c) => c.name).join(", ")}.`;
}

// ---- Generate form --------------------------------------------------------------------------

export function defaultKeyName(kind: KeyKind): string {
  return kind === "rsa" ? "Clé RSA" : "Clé Ed25519";
}

/** The name sent to the core: the typed one, or the kind's default when nothing was typed. */
export function generateKeyName(typed: string, kind: KeyKind): string {
  return typed.trim() === "" ? defaultKeyName(kind) : typed;
}

export function generateHint(kind: KeyKind): string {
  return kind === "rsa"
    ? "Pour les vieux équipements (switchs, iDRAC/iLO, ESXi) qui refusent Ed25519."
    : "Recommandé : moderne, rapide, accepté par tout serveur récent.";
}

export function generateButtonLabel(kind: KeyKind, running: boolean): string {
  if (!running) return "Générer la clé";
  return kind === "rsa" ? "Génération (quelques secondes)…" : "Génération…";
}

// ---- Import form ----------------------------------------------------------------------------

/** What the import form needs of a local key file. */
export interface LocalKeyFile {
  name: string;
  path: string;
  keyType?: string;
  encrypted: boolean;
}

export function localKeyLabel(k: LocalKeyFile): string {
  return k.name + (k.keyType ? ` · ${k.keyType}` : "") + (k.encrypted ? " · chiffrée" : "");
}

/** A listed file that needs no passphrase: the passphrase field has nothing to take. */
export function passphraseNeeded(path: string, files: readonly LocalKeyFile[]): boolean {
  const listed = files.find((f) => f.path === path);
  return !listed || listed.encrypted;
}

export function importNamePlaceholder(path: string, files: readonly LocalKeyFile[]): string {
  return files.find((f) => f.path === path)?.name ?? "Nom du fichier";
}

/** A chosen path that the selector has no option for (picked with the file dialog). */
export function unlistedPath(path: string, files: readonly LocalKeyFile[]): string | null {
  return path !== "" && !files.some((f) => f.path === path) ? path : null;
}

// ---- Deployment -----------------------------------------------------------------------------

export interface DeployTargets {
  /** The SSH connections of the vault among the ids, in the given order. */
  targets: Connection[];
  /** The ids left out: not SSH, or no longer in the vault. */
  ignored: number;
}

export function deployTargets(connections: Connection[], ids: readonly string[]): DeployTargets {
  const byId = new Map(connections.map((c) => [c.id, c]));
  const targets: Connection[] = [];
  const seen = new Set<string>();
  let ignored = 0;
  for (const id of ids) {
    const c = byId.get(id);
    if (c && c.protocol === "ssh") {
      if (!seen.has(id)) targets.push(c);
      seen.add(id);
    } else ignored += 1;
  }
  return { targets, ignored };
}

export function ignoredTargetsText(n: number): string {
  return `${n} connexion${s(n)} non SSH ignorée${s(n)}.`;
}

export function deployTitle(targets: readonly Connection[]): string {
  return targets.length === 1 ? `Clé SSH sur ${targets[0].name}` : `Déployer une clé sur ${targets.length} serveurs`;
}

export function deployButtonLabel(targetCount: number, running: boolean): string {
  if (running) return "Déploiement…";
  return targetCount > 1 ? `Déployer sur ${targetCount}` : "Déployer";
}

/** The key a single target already logs in with, when it still exists; else the first vault key. */
export function initialDeployKey(targets: readonly Connection[], keys: readonly VaultSshKey[]): string | null {
  if (targets.length === 1) {
    const used = targets[0].keyId;
    if (used && keys.some((k) => k.id === used)) return used;
  }
  return keys[0]?.id ?? null;
}

export function keyOptionLabel(key: VaultSshKey): string {
  return `${key.name} · ${keyTypeLabel(key.algorithm)} · ${shortText(key.fingerprint)}`;
}

export function targetAccount(c: Pick<Connection, "username" | "host">): string {
  return c.username ? `${c.username}@${c.host}` : c.host;
}

/** The core's answer to a deployment, as far as the dialog reads it. */
export interface DeployAnswer {
  added: boolean;
  verified: boolean;
  verifyError?: string;
}

export type DeployRow =
  | { state: "idle" }
  | { state: "running" }
  | { state: "done" | "warn" | "error"; text: string };

export function deployRowOf(answer: DeployAnswer): DeployRow {
  const x = answer.added ? "Clé ajoutée" : "Clé déjà présente";
  if (answer.verified) return { state: "done", text: `${x} et vérifiée — la fiche utilise maintenant cette clé` };
  const why = answer.verifyError || "refusée";
  return {
    state: "warn",
    text: `${x}, mais la connexion par clé a échoué (${why}) — fiche inchangée. Le serveur accepte-t-il les clés (PubkeyAuthentication) ?`,
  };
}

export function deployFailureRow(error: unknown): DeployRow {
  return { state: "error", text: errorText(error, "Échec du déploiement") };
}

export interface DeployRunDeps {
  deploy(connectionId: string, keyId: string): Promise<DeployAnswer>;
  onRow(connectionId: string, row: DeployRow): void;
}

/** Deploys to each target in turn (a failure moves on to the next); answers the verified ids. */
export async function runKeyDeploy(targetIds: readonly string[], keyId: string, deps: DeployRunDeps): Promise<string[]> {
  const verified: string[] = [];
  for (const id of targetIds) {
    deps.onRow(id, { state: "running" });
    let row: DeployRow;
    try {
      const answer = await deps.deploy(id, keyId);
      row = deployRowOf(answer);
      if (answer.verified) verified.push(id);
    } catch (e) {
      row = deployFailureRow(e);
    }
    deps.onRow(id, row);
  }
  return verified;
}

// ---- Authorized keys on the server ----------------------------------------------------------

/** What the panel reads of one line of the server's authorized keys. */
export interface AuthorizedKeyLine {
  algorithm: string;
  body: string;
  fingerprint?: string;
  comment: string;
  vaultKeyId?: string;
  usedByConnection: boolean;
}

/** The vault key's name when the line is a vault key, else its comment, else its short fingerprint. */
export function authorizedKeyName(line: AuthorizedKeyLine, keys: readonly VaultSshKey[]): string {
  const vaultKey = line.vaultKeyId ? keys.find((k) => k.id === line.vaultKeyId) : undefined;
  if (vaultKey) return vaultKey.name;
  if (line.comment) return line.comment;
  return authorizedKeyShort(line);
}

export function authorizedKeyShort(line: AuthorizedKeyLine): string {
  return line.fingerprint ? shortText(line.fingerprint) : Array.from(line.body).slice(0, 32).join("");
}

export function removeKeyMessage(
  name: string,
  connection: Pick<Connection, "host" | "username" | "password">,
  usedByConnection: boolean,
): string {
  const base = `« ${name} » ne pourra plus ouvrir de session sur ${connection.host} avec le compte ${connection.username || "(fiche)"}.`;
  if (!usedByConnection) return base;
  return connection.password
    ? `${base} La fiche se connecte avec cette clé : elle repassera en mot de passe.`
    : `${base} Attention : la fiche se connecte avec cette clé et n’a pas de mot de passe enregistré : vous risquez de ne plus pouvoir vous connecter.`;
}

export function removedToast(removed: boolean): string {
  return removed ? "Clé retirée du serveur" : "Clé déjà absente du serveur";
}
