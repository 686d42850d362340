// State and actions of one tab's SFTP browser, apart from the view: its own session, listing
// and refresh, file operations, transfers with progress and uploads of dropped paths.
import type { OpenDialogOptions, SaveDialogOptions, SftpEntry, SftpOpenResult, TransferProgress } from "../api/types";
import { errorText } from "../core/vaultDoc";
import {
  alreadyRemovedNotice,
  downloadedFolderNotice,
  downloadedNotice,
  dropNotices,
  folderGoneNotice,
  isMissingFolderError,
  joinRemotePath,
  listingSignature,
  parentRemotePath,
  pathBaseName,
  removedNotice,
  uploadedFolderNotice,
  uploadedNotice,
  type TransferView,
} from "../core/sftpRules";

export type SftpBrowserApi = {
  openSftp(opts: { connectionId: string }): Promise<SftpOpenResult>;
  listSftp(sessionId: string, path: string): Promise<SftpEntry[]>;
  downloadSftp(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<unknown>;
  downloadSftpDir(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<number>;
  uploadSftp(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<unknown>;
  uploadSftpDir(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<number>;
  mkdirSftp(sessionId: string, path: string): Promise<unknown>;
  removeSftp(sessionId: string, path: string, isDir: boolean): Promise<unknown>;
  renameSftp(sessionId: string, from: string, to: string): Promise<unknown>;
  closeSftp(sessionId: string): Promise<unknown>;
  localIsDir(path: string): Promise<boolean>;
  openFileDialog(options: OpenDialogOptions): Promise<string | null>;
  saveFileDialog(options: SaveDialogOptions): Promise<string | null>;
};

export type SftpBrowserDeps = {
  api: SftpBrowserApi;
  connectionId: string;
  pushToast(message: string): void;
};

export type SftpBrowserState = {
  sessionId: string | null;
  path: string | null;
  entries: SftpEntry[];
  signature: string;
  loading: boolean;
  error: string | null;
  busy: boolean;
  progress: TransferView | null;
  dropActive: boolean;
  renaming: SftpEntry | null;
  creating: boolean;
  confirmDelete: SftpEntry | null;
};

export const initialSftpBrowserState: SftpBrowserState = {
  sessionId: null,
  path: null,
  entries: [],
  signature: "",
  loading: false,
  error: null,
  busy: false,
  progress: null,
  dropActive: false,
  renaming: null,
  creating: false,
  confirmDelete: null,
};

const failure = (e: unknown) => errorText(e, "Opération impossible");
const PICKER_FAILED = "Impossible d'ouvrir le sélecteur de fichiers";

export class SftpBrowserModel {
  private s: SftpBrowserState = initialSftpBrowserState;
  private readonly listeners = new Set<() => void>();
  /** Bumped by stop(): answers of an older life are dropped. */
  private life = 0;
  private running = false;

  constructor(private readonly d: SftpBrowserDeps) {}

  get state(): SftpBrowserState {
    return this.s;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): SftpBrowserState => this.s;

  private set(patch: Partial<SftpBrowserState>): void {
    this.s = { ...this.s, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Opens the session and lists its home; a second start before stop() does nothing. */
  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    const life = ++this.life;
    this.set({ ...initialSftpBrowserState, loading: true });
    let opened: SftpOpenResult;
    try {
      opened = await this.d.api.openSftp({ connectionId: this.d.connectionId });
    } catch (e) {
      if (life === this.life) this.set({ loading: false, error: failure(e) });
      return;
    }
    if (life !== this.life) {
      // The tab went away while the session opened.
      void this.d.api.closeSftp(opened.sessionId).catch(() => {});
      return;
    }
    this.set({ sessionId: opened.sessionId });
    await this.navigate(opened.home);
  }

  /** The tab is gone: closes the session and ignores every answer still on its way. */
  stop(): void {
    this.running = false;
    this.life += 1;
    const id = this.s.sessionId;
    this.s = initialSftpBrowserState;
    if (id) void this.d.api.closeSftp(id).catch(() => {});
  }

  private alive(life: number): boolean {
    return life === this.life;
  }

  async navigate(path: string): Promise<void> {
    const id = this.s.sessionId;
    if (!id) return;
    const life = this.life;
    this.set({ loading: true, error: null });
    try {
      const entries = await this.d.api.listSftp(id, path);
      if (!this.alive(life)) return;
      this.set({ entries, signature: listingSignature(entries), path, loading: false });
    } catch (e) {
      if (this.alive(life)) this.set({ error: failure(e), loading: false });
    }
  }

  /** Lists the current folder again, as after an operation. */
  reload(): Promise<void> {
    return this.s.path ? this.navigate(this.s.path) : Promise.resolve();
  }

  /** The periodic refresh; hidden says whether the page is out of sight. */
  async refresh(hidden: boolean): Promise<void> {
    const { sessionId: id, path, busy, loading } = this.s;
    if (hidden || busy || loading || !id || !path) return;
    const life = this.life;
    try {
      const entries = await this.d.api.listSftp(id, path);
      if (!this.alive(life) || this.s.path !== path) return;
      const signature = listingSignature(entries);
      if (signature !== this.s.signature) this.set({ entries, signature, error: null });
      else if (this.s.error !== null) this.set({ error: null });
    } catch (e) {
      if (!this.alive(life) || this.s.path !== path || path === "/") return;
      const text = failure(e);
      // Only a folder that is gone sends the view back; a refusal or a passing fault says so here.
      if (!isMissingFolderError(text)) {
        this.set({ error: text });
        return;
      }
      const parent = parentRemotePath(path);
      try {
        await this.d.api.listSftp(id, parent);
      } catch {
        return;
      }
      if (!this.alive(life) || this.s.path !== path) return;
      this.d.pushToast(folderGoneNotice(pathBaseName(path)));
      await this.navigate(parent);
    }
  }

  goUp(): Promise<void> {
    const { path } = this.s;
    if (!path || path === "/") return Promise.resolve();
    return this.navigate(parentRemotePath(path));
  }

  open(entry: SftpEntry): void {
    if (entry.isDir) void this.navigate(entry.path);
  }

  // Dialogs of the view.
  askRename(entry: SftpEntry | null): void {
    this.set({ renaming: entry });
  }
  askNewFolder(on: boolean): void {
    this.set({ creating: on });
  }
  askDelete(entry: SftpEntry | null): void {
    this.set({ confirmDelete: entry });
  }

  async rename(entry: SftpEntry, newName: string): Promise<void> {
    const { sessionId: id, path } = this.s;
    this.set({ renaming: null });
    if (!id || !path) return;
    try {
      await this.d.api.renameSftp(id, entry.path, joinRemotePath(path, newName));
    } catch (e) {
      this.d.pushToast(failure(e));
    }
    await this.reload();
  }

  async makeFolder(name: string): Promise<void> {
    const { sessionId: id, path } = this.s;
    this.set({ creating: false });
    if (!id || !path) return;
    try {
      await this.d.api.mkdirSftp(id, joinRemotePath(path, name));
    } catch (e) {
      this.d.pushToast(failure(e));
    }
    await this.reload();
  }

  /** A file goes at once; a folder asks first (confirmed through remove()). */
  requestDelete(entry: SftpEntry): void {
    if (entry.isDir) this.askDelete(entry);
    else void this.remove(entry);
  }

  async remove(entry: SftpEntry): Promise<void> {
    const { sessionId: id, path } = this.s;
    this.set({ confirmDelete: null });
    if (!id || !path) return;
    const life = this.life;
    this.set({ busy: true });
    try {
      await this.d.api.removeSftp(id, entry.path, entry.isDir);
      if (!this.alive(life)) return;
      this.set({ entries: this.s.entries.filter((e) => e.path !== entry.path) });
      this.d.pushToast(removedNotice(entry.name));
    } catch (e) {
      if (!this.alive(life)) return;
      let still = true;
      try {
        const now = await this.d.api.listSftp(id, path);
        still = now.some((x) => x.path === entry.path);
      } catch {
        // Unknown counts as still there: the user sees the real error.
      }
      if (!this.alive(life)) return;
      this.d.pushToast(still ? failure(e) : alreadyRemovedNotice(entry.name));
    }
    this.set({ busy: false });
    await this.reload();
  }

  /** A native file dialog: null when cancelled, or when it could not open (then said in a toast). */
  private async pick(open: () => Promise<string | null>): Promise<string | null> {
    try {
      return await open();
    } catch {
      this.d.pushToast(PICKER_FAILED);
      return null;
    }
  }

  /** Runs one transfer with busy and progress set; the success notice or the error as a toast. */
  private async transfer(name: string, total: number, run: (onProgress: (p: TransferProgress) => void) => Promise<string>): Promise<void> {
    const life = this.life;
    this.set({ busy: true, progress: { name, transferred: 0, total } });
    const onProgress = (p: TransferProgress) => {
      if (this.alive(life) && this.s.progress) this.set({ progress: { ...this.s.progress, ...p, name } });
    };
    try {
      const notice = await run(onProgress);
      if (this.alive(life)) this.d.pushToast(notice);
    } catch (e) {
      if (this.alive(life)) this.d.pushToast(failure(e));
    }
    if (this.alive(life)) this.set({ busy: false, progress: null });
  }

  async download(entry: SftpEntry): Promise<void> {
    const id = this.s.sessionId;
    if (!id) return;
    if (entry.isDir) {
      const folder = await this.pick(() => this.d.api.openFileDialog({ directory: true, multiple: false, title: `Télécharger « ${entry.name} » dans…` }));
      if (!folder) return;
      await this.transfer(entry.name, 0, async (onProgress) => {
        const n = await this.d.api.downloadSftpDir(id, entry.path, `${folder.replace(/\/+$/, "")}/${entry.name}`, onProgress);
        return downloadedFolderNotice(entry.name, n);
      });
    } else {
      const local = await this.pick(() => this.d.api.saveFileDialog({ defaultPath: entry.name }));
      if (!local) return;
      await this.transfer(entry.name, entry.size, async (onProgress) => {
        await this.d.api.downloadSftp(id, entry.path, local, onProgress);
        return downloadedNotice(entry.name);
      });
    }
  }

  async uploadFile(): Promise<void> {
    const local = await this.pick(() => this.d.api.openFileDialog({ multiple: false, title: "Envoyer un fichier" }));
    await this.upload(local, false);
  }

  async uploadFolder(): Promise<void> {
    const local = await this.pick(() => this.d.api.openFileDialog({ directory: true, multiple: false, title: "Envoyer un dossier" }));
    await this.upload(local, true);
  }

  private async upload(local: string | null, folder: boolean): Promise<void> {
    const { sessionId: id, path } = this.s;
    if (!local || !id || !path) return;
    const name = pathBaseName(local);
    const remote = joinRemotePath(path, name);
    await this.transfer(name, 0, async (onProgress) => {
      if (!folder) {
        await this.d.api.uploadSftp(id, local, remote, onProgress);
        return uploadedNotice(name);
      }
      const n = await this.d.api.uploadSftpDir(id, local, remote, onProgress);
      return uploadedFolderNotice(name, n);
    });
    await this.reload();
  }

  setDropActive(on: boolean): void {
    if (this.s.dropActive !== on) this.set({ dropActive: on });
  }

  /** Uploads dropped local paths one after the other; a failure does not stop the rest. */
  async uploadDropped(paths: readonly string[]): Promise<void> {
    const { sessionId: id, path } = this.s;
    if (!id || !path || paths.length === 0) return;
    const life = this.life;
    this.set({ busy: true });
    let sent = 0;
    let failed = 0;
    for (const local of paths) {
      if (!this.alive(life)) return;
      const name = pathBaseName(local);
      const remote = joinRemotePath(path, name);
      this.set({ progress: { name, transferred: 0, total: 0 } });
      const onProgress = (p: TransferProgress) => {
        if (this.alive(life)) this.set({ progress: { ...p, name } });
      };
      try {
        if (await this.d.api.localIsDir(local)) await this.d.api.uploadSftpDir(id, local, remote, onProgress);
        else await this.d.api.uploadSftp(id, local, remote, ({ transferred, total }) => onProgress({ transferred, total }));
        sent += 1;
      } catch {
        failed += 1;
      }
    }
    if (!this.alive(life)) return;
    this.set({ busy: false, progress: null });
    for (const notice of dropNotices(sent, failed)) this.d.pushToast(notice);
    await this.reload();
  }
}
