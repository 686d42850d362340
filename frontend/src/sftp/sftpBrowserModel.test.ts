import { describe, expect, it, vi } from "vitest";
import type { SftpEntry, TransferProgress } from "../api/types";
import { SftpBrowserModel, type SftpBrowserApi, type SftpBrowserState } from "./sftpBrowserModel";

const dir = (path: string, modified = 1): SftpEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: true,
  isSymlink: false,
  size: 4096,
  modified,
});
const file = (path: string, size = 10): SftpEntry => ({ ...dir(path), isDir: false, size });

type Tree = Record<string, SftpEntry[] | string>;

/** A server of folders (a string is the listing's error text) and a log of every call. */
function fakeApi(tree: Tree, overrides: Partial<SftpBrowserApi> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const api: SftpBrowserApi = {
    openSftp: async (o) => (calls.push(["open", o.connectionId]), { sessionId: "s1", home: "/home/ana" }),
    listSftp: async (_id, path) => {
      calls.push(["list", path]);
      const t = tree[path];
      if (t === undefined) throw "Lecture du dossier impossible : fichier ou dossier inexistant (No such file)";
      if (typeof t === "string") throw t;
      return t;
    },
    downloadSftp: async (...a) => (calls.push(["download", a[1], a[2]]), null),
    downloadSftpDir: async (...a) => (calls.push(["downloadDir", a[1], a[2]]), 1),
    uploadSftp: async (...a) => (calls.push(["upload", a[1], a[2]]), null),
    uploadSftpDir: async (...a) => (calls.push(["uploadDir", a[1], a[2]]), 3),
    mkdirSftp: async (_id, p) => (calls.push(["mkdir", p]), null),
    removeSftp: async (_id, p, d) => (calls.push(["remove", p, d]), null),
    renameSftp: async (_id, f, t) => (calls.push(["rename", f, t]), null),
    closeSftp: async (id) => (calls.push(["close", id]), null),
    localIsDir: async (p) => p.endsWith("/"),
    openFileDialog: async () => null,
    saveFileDialog: async () => null,
    ...overrides,
  };
  return { api, calls };
}

async function opened(tree: Tree, overrides: Partial<SftpBrowserApi> = {}) {
  const { api, calls } = fakeApi(tree, overrides);
  const toasts: string[] = [];
  const model = new SftpBrowserModel({ api, connectionId: "c1", pushToast: (m) => toasts.push(m) });
  await model.start();
  return { model, api, calls, toasts };
}

describe("opening lists the home over the tab's own session", () => {
  it("opens with the tab's connection and shows the home's entries", async () => {
    const { model, calls } = await opened({ "/home/ana": [dir("/home/ana/docs"), file("/home/ana/a.txt")] });
    expect(calls.slice(0, 2)).toEqual([["open", "c1"], ["list", "/home/ana"]]);
    expect(model.state).toMatchObject({ sessionId: "s1", path: "/home/ana", loading: false, error: null });
    expect(model.state.entries.map((e) => e.name)).toEqual(["docs", "a.txt"]);
  });

  it("a failed opening shows its text and ends loading", async () => {
    const { model } = await opened({}, { openSftp: () => Promise.reject("Sous-système SFTP indisponible : refusé") });
    expect(model.state).toMatchObject({ sessionId: null, loading: false, error: "Sous-système SFTP indisponible : refusé" });
  });

  it("a tab closed while the session opens closes the new session at once and ignores it", async () => {
    let answer!: (v: { sessionId: string; home: string }) => void;
    const { api, calls } = fakeApi({ "/": [] }, { openSftp: () => new Promise((r) => (answer = r)) });
    const model = new SftpBrowserModel({ api, connectionId: "c1", pushToast: () => {} });
    const started = model.start();
    model.stop();
    answer({ sessionId: "late", home: "/" });
    await started;
    await Promise.resolve();
    expect(calls).toEqual([["close", "late"]]);
    expect(model.state.sessionId).toBeNull();
  });

  it("stopping closes the open session", async () => {
    const { model, calls } = await opened({ "/home/ana": [] });
    model.stop();
    expect(calls.at(-1)).toEqual(["close", "s1"]);
  });
});

describe("the periodic refresh", () => {
  it("keeps the same state when the listing did not change, and takes a changed one", async () => {
    const tree: Tree = { "/home/ana": [file("/home/ana/a.txt")] };
    const { model } = await opened(tree);
    const before = model.state;
    const seen = vi.fn();
    model.subscribe(seen);
    tree["/home/ana"] = [file("/home/ana/a.txt")];
    await model.refresh(false);
    expect(model.state).toBe(before);
    expect(seen).not.toHaveBeenCalled();
    tree["/home/ana"] = [file("/home/ana/a.txt", 11)];
    await model.refresh(false);
    expect(model.state.entries[0].size).toBe(11);
  });

  it("is skipped while hidden, busy or loading", async () => {
    const { model, calls } = await opened({ "/home/ana": [] });
    const n = calls.length;
    await model.refresh(true);
    model["set"]({ busy: true });
    await model.refresh(false);
    model["set"]({ busy: false, loading: true });
    await model.refresh(false);
    expect(calls.length).toBe(n);
  });

  it("a folder removed on the server brings the view to its parent with a notice", async () => {
    const tree: Tree = { "/home/ana": [dir("/home/ana/tmp")], "/home/ana/tmp": [] };
    const { model, toasts } = await opened(tree);
    await model.navigate("/home/ana/tmp");
    delete tree["/home/ana/tmp"];
    tree["/home/ana"] = [];
    await model.refresh(false);
    expect(toasts).toEqual(["« tmp » n'existe plus — retour au dossier parent"]);
    expect(model.state).toMatchObject({ path: "/home/ana", error: null });
  });

  it.each<[string, Tree, Partial<SftpBrowserState>, string[]]>([
    [
      "a refusal shows its own text and stays",
      { "/home/ana/x": "Lecture du dossier impossible : permission refusée (Permission denied)" },
      { path: "/home/ana/x", error: "Lecture du dossier impossible : permission refusée (Permission denied)" },
      [],
    ],
    ["a gone folder whose parent cannot be listed either stays for the next try", { "/home/ana": "Lecture du dossier impossible : connexion perdue" }, { path: "/home/ana/x", error: null }, []],
  ])("%s", async (_what, later, expected, notices) => {
    const tree: Tree = { "/home/ana": [], "/home/ana/x": [] };
    const { model, toasts } = await opened(tree);
    await model.navigate("/home/ana/x");
    delete tree["/home/ana/x"];
    Object.assign(tree, later);
    await model.refresh(false);
    expect(model.state).toMatchObject(expected);
    expect(toasts).toEqual(notices);
  });

  it("a failure at the root changes nothing", async () => {
    const tree: Tree = { "/home/ana": [], "/": [file("/a")] };
    const { model, toasts } = await opened(tree);
    await model.navigate("/");
    delete tree["/"];
    const before = model.state;
    await model.refresh(false);
    expect(model.state).toBe(before);
    expect(toasts).toEqual([]);
  });
});

describe("file operations", () => {
  it("rename and new folder join the name to the current folder and list again", async () => {
    const { model, calls } = await opened({ "/home/ana": [file("/home/ana/a.txt")] });
    await model.rename(model.state.entries[0], "b.txt");
    await model.makeFolder("nouveau-dossier");
    expect(calls.filter((c) => c[0] !== "list" && c[0] !== "open")).toEqual([
      ["rename", "/home/ana/a.txt", "/home/ana/b.txt"],
      ["mkdir", "/home/ana/nouveau-dossier"],
    ]);
    expect(calls.filter((c) => c[0] === "list").length).toBe(3);
  });

  it("a file is deleted at once and a folder only after confirmation", async () => {
    const { model, calls, toasts } = await opened({ "/home/ana": [dir("/home/ana/d"), file("/home/ana/a.txt")] });
    model.requestDelete(model.state.entries[0]);
    expect(model.state.confirmDelete?.name).toBe("d");
    expect(calls.some((c) => c[0] === "remove")).toBe(false);
    model.requestDelete(model.state.entries[1]);
    await vi.waitFor(() => expect(toasts).toEqual(["« a.txt » supprimé"]));
    expect(calls.find((c) => c[0] === "remove")).toEqual(["remove", "/home/ana/a.txt", false]);
  });

  it.each([
    ["gone meanwhile", [] as SftpEntry[], "« a.txt » avait déjà été supprimé côté serveur"],
    ["still there", [file("/home/ana/a.txt")], "Suppression du fichier impossible : permission refusée"],
  ])("a failed deletion of a file %s toasts %s", async (_what, after, notice) => {
    const tree: Tree = { "/home/ana": [file("/home/ana/a.txt")] };
    const { model, toasts } = await opened(tree, {
      removeSftp: async () => {
        tree["/home/ana"] = after;
        throw "Suppression du fichier impossible : permission refusée";
      },
    });
    await model.remove(model.state.entries[0]);
    expect(toasts).toEqual([notice]);
    expect(model.state.busy).toBe(false);
  });
});

describe("transfers", () => {
  it("a folder download goes into the chosen folder under the entry's name, with its count", async () => {
    const { model, calls, toasts } = await opened(
      { "/home/ana": [dir("/home/ana/site")] },
      { openFileDialog: async () => "/tmp/ici/", downloadSftpDir: async (...a) => (calls.push(["downloadDir", a[1], a[2]]), 2) },
    );
    await model.download(model.state.entries[0]);
    expect(calls.at(-1)).toEqual(["downloadDir", "/home/ana/site", "/tmp/ici/site"]);
    expect(toasts).toEqual(["« site » téléchargé (2 fichiers)"]);
  });

  it("a cancelled dialog starts nothing", async () => {
    const { model, calls, toasts } = await opened({ "/home/ana": [file("/home/ana/a.txt")] });
    await model.download(model.state.entries[0]);
    await model.uploadFolder();
    expect(calls.filter((c) => c[0] !== "list" && c[0] !== "open")).toEqual([]);
    expect(toasts).toEqual([]);
    expect(model.state.busy).toBe(false);
  });

  it("progress shows the backend's figures while the transfer runs and goes at its end", async () => {
    let report!: (p: TransferProgress) => void;
    let finish!: () => void;
    const { model, toasts } = await opened(
      { "/home/ana": [file("/home/ana/big.iso", 1000)] },
      {
        saveFileDialog: async (o) => `/tmp/${o.defaultPath}`,
        downloadSftp: (_id, _r, _l, onProgress) => {
          report = onProgress!;
          return new Promise((r) => (finish = () => r(null)));
        },
      },
    );
    const running = model.download(model.state.entries[0]);
    await vi.waitFor(() => expect(model.state.progress).toEqual({ name: "big.iso", transferred: 0, total: 1000 }));
    expect(model.state.busy).toBe(true);
    report({ transferred: 500, total: 1000 });
    expect(model.state.progress).toEqual({ name: "big.iso", transferred: 500, total: 1000 });
    finish();
    await running;
    expect(model.state).toMatchObject({ busy: false, progress: null });
    expect(toasts).toEqual(["« big.iso » téléchargé"]);
  });

  it("a failed upload toasts the backend's text", async () => {
    const { model, toasts } = await opened(
      { "/home/ana": [] },
      { openFileDialog: async () => "/tmp/a.txt", uploadSftp: () => Promise.reject("Envoi interrompu : connexion perdue") },
    );
    await model.uploadFile();
    expect(toasts).toEqual(["Envoi interrompu : connexion perdue"]);
    expect(model.state).toMatchObject({ busy: false, progress: null });
  });

  it("dropping two files and a folder where one file fails sends the rest and counts both", async () => {
    const { model, calls, toasts } = await opened(
      { "/home/ana": [] },
      {
        uploadSftp: async (_id, local, remote) => {
          calls.push(["upload", local, remote]);
          if (local.endsWith("b.txt")) throw "Lecture locale impossible : refusé";
          return null;
        },
      },
    );
    await model.uploadDropped(["/tmp/a.txt", "/tmp/b.txt", "/tmp/photos/"]);
    expect(calls.filter((c) => c[0].startsWith("upload"))).toEqual([
      ["upload", "/tmp/a.txt", "/home/ana/a.txt"],
      ["upload", "/tmp/b.txt", "/home/ana/b.txt"],
      ["uploadDir", "/tmp/photos/", "/home/ana/photos"],
    ]);
    expect(toasts).toEqual(["2 éléments envoyés", "1 envoi en échec"]);
    expect(model.state).toMatchObject({ busy: false, progress: null });
    expect(calls.at(-1)).toEqual(["list", "/home/ana"]);
  });
});

describe("a file dialog that cannot open", () => {
  const home = { "/home/ana": [dir("/home/ana/docs"), file("/home/ana/a.txt")] };
  it.each([
    ["sending a file", (m: SftpBrowserModel) => m.uploadFile()],
    ["sending a folder", (m: SftpBrowserModel) => m.uploadFolder()],
    ["downloading a folder", (m: SftpBrowserModel) => m.download(dir("/home/ana/docs"))],
    ["downloading a file", (m: SftpBrowserModel) => m.download(file("/home/ana/a.txt"))],
  ])("is said in a toast when %s, and nothing is transferred", async (_what, act) => {
    const broken = async () => {
      throw "boîte de dialogue indisponible";
    };
    const { model, calls, toasts } = await opened(home, { openFileDialog: broken, saveFileDialog: broken });
    await act(model);
    expect(toasts).toEqual(["Impossible d'ouvrir le sélecteur de fichiers"]);
    expect(calls.filter(([c]) => c.startsWith("upload") || c.startsWith("download"))).toEqual([]);
    expect(model.state.busy).toBe(false);
  });
});
