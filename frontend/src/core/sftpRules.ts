// Rules of the SFTP browser that need no page: remote paths, sizes, dates, progress figures,
// the listing signature and the notices. Remote paths always use "/".

export interface SftpListed {
  name: string;
  isDir: boolean;
  size: number;
  modified: number | null;
}

/** What the progress line shows: the transfer's name and the backend's latest figures. */
export interface TransferView {
  name: string;
  transferred: number;
  total: number;
  file?: string;
  filesDone?: number;
  filesTotal?: number;
}

export function joinRemotePath(dir: string, name: string): string {
  if (dir === "/") return "/" + name;
  return dir.replace(/\/+$/, "") + "/" + name;
}

export function parentRemotePath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash <= 0 ? "/" : trimmed.slice(0, slash);
}

/** Last component of a local or remote path, "/" and "\" both counting as separators. */
export function pathBaseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  const base = trimmed.slice(cut + 1);
  return base === "" ? path : base;
}

const UNITS = ["Kio", "Mio", "Gio", "Tio"];

export function formatTransferSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} o`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toString()} ${UNITS[unit]}`;
}

/** Two-digit day, short month and year in French; empty when the date is unknown. */
export function formatSftpDate(modified: number | null): string {
  if (modified === null) return "";
  return new Date(modified * 1000).toLocaleDateString("fr-FR", { day: "2-digit", month: "short", year: "numeric" });
}

/** Equal signatures mean nothing on screen would change. */
export function listingSignature(entries: readonly SftpListed[]): string {
  return entries.map((e) => `${e.name}|${e.isDir ? "d" : "f"}|${e.size}|${e.modified ?? 0}`).join(";");
}

/** The listing failed because the folder is gone (not a refusal or a passing fault). */
export function isMissingFolderError(text: string): boolean {
  return text.includes("inexistant");
}

export function transferLabel(p: TransferView): string {
  return p.file ? `${p.name} › ${p.file}` : p.name;
}

/** Percentage of the bytes done, or null when the total is unknown. */
export function transferPercent(p: TransferView): number | null {
  if (p.total <= 0) return null;
  return Math.round((p.transferred / p.total) * 100);
}

export function transferFigures(p: TransferView): string {
  const parts: string[] = [];
  if (p.filesTotal !== undefined) {
    const current = Math.min((p.filesDone ?? 0) + (p.file ? 1 : 0), p.filesTotal);
    parts.push(`${current} / ${p.filesTotal} ${p.filesTotal > 1 ? "fichiers" : "fichier"}`);
  }
  const percent = transferPercent(p);
  parts.push(
    percent === null
      ? formatTransferSize(p.transferred)
      : `${formatTransferSize(p.transferred)} / ${formatTransferSize(p.total)} · ${percent} %`,
  );
  return parts.join(" · ");
}

const files = (n: number) => `${n} ${n > 1 ? "fichiers" : "fichier"}`;

export const downloadedNotice = (name: string) => `« ${name} » téléchargé`;
export const downloadedFolderNotice = (name: string, n: number) => `« ${name} » téléchargé (${files(n)})`;
export const uploadedNotice = (name: string) => `« ${name} » envoyé`;
export const uploadedFolderNotice = (name: string, n: number) => `« ${name} » envoyé (${files(n)})`;
export const removedNotice = (name: string) => `« ${name} » supprimé`;
export const alreadyRemovedNotice = (name: string) => `« ${name} » avait déjà été supprimé côté serveur`;
export const folderGoneNotice = (name: string) => `« ${name} » n'existe plus — retour au dossier parent`;

/** The notices after a drop: successes, then failures, each only when there are some. */
export function dropNotices(sent: number, failed: number): string[] {
  const out: string[] = [];
  if (sent > 0) out.push(sent > 1 ? `${sent} éléments envoyés` : `${sent} élément envoyé`);
  if (failed > 0) out.push(failed > 1 ? `${failed} envois en échec` : `${failed} envoi en échec`);
  return out;
}
