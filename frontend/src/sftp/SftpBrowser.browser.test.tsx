// The browser drawn in Chromium against a fake shell: rows, refresh without redraw, progress,
// drops from the desktop and the dialogs.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, Profiler } from "react";
import { render, screen, within } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import "./sftp.css";
import { deferred, installFakeShell, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { SftpEntry } from "../api/types";
import { SftpBrowser } from "./SftpBrowser";

let shell: FakeShell;
let clock: FakeClock | null;
let tree: Record<string, SftpEntry[]>;

const entry = (path: string, over: Partial<SftpEntry> = {}): SftpEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: false,
  isSymlink: false,
  size: 0,
  modified: null,
  ...over,
});

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  clock = null;
  tree = {
    "/home/ana": [
      entry("/home/ana/docs", { isDir: true, size: 4096, modified: Date.UTC(2026, 2, 9) / 1000 }),
      entry("/home/ana/www", { isDir: true, isSymlink: true }),
      entry("/home/ana/rapport.pdf", { size: 1536, modified: Date.UTC(2025, 11, 24) / 1000 }),
    ],
    "/home/ana/docs": [],
  };
  shell = installFakeShell({
    sftp_open: { sessionId: "sftp-1", home: "/home/ana" },
    sftp_list: (a) => {
      const t = tree[a.path as string];
      if (!t) throw "Lecture du dossier impossible : fichier ou dossier inexistant (No such file)";
      return t;
    },
    sftp_close: null,
    sftp_upload: null,
    sftp_rename: null,
    sftp_mkdir: null,
    sftp_remove: null,
    local_is_dir: (a) => (a.path as string).endsWith("dossier"),
  });
});

afterEach(() => {
  clock?.restore();
  shell.uninstall();
  resetAppStore();
});

const browser = () => document.querySelector<HTMLElement>(".sftp-browser")!;
const rows = () => [...document.querySelectorAll<HTMLElement>(".sftp-row")];
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);
const button = (name: string) => within(browser()).getByRole("button", { name });

let commits = 0;

async function shown() {
  commits = 0;
  const view = render(
    <Profiler id="sftp" onRender={() => (commits += 1)}>
      <SftpBrowser connectionId="c1" shown />
    </Profiler>,
  );
  await expect.poll(() => rows().length).toBe(3);
  return view;
}

describe("SftpBrowser", () => {
  it("lists the home with folders marked, sizes, dates and the link badge", async () => {
    await shown();
    expect(shell.callsOf("sftp_open")).toEqual([{ opts: { connectionId: "c1" } }]);
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/ana");
    const [docs, www, pdf] = rows();
    expect(docs.className).toBe("sftp-row is-dir");
    expect(docs.querySelector(".sftp-size")?.textContent).toBe("");
    expect(docs.querySelector(".sftp-date")?.textContent).toBe("09 mars 2026");
    expect(www.querySelector(".sftp-link-badge")?.textContent).toBe("lien");
    expect(pdf.className).toBe("sftp-row");
    expect(pdf.querySelector(".sftp-size")?.textContent).toBe("1.5 Kio");
    expect(within(pdf).getByRole("button", { name: "Supprimer rapport.pdf" }).title).toBe("Supprimer");
    expect(within(docs).getByRole("button", { name: "Supprimer docs" }).title).toBe("Supprimer le dossier et son contenu");
    expect(within(docs).getByRole("button", { name: "Télécharger" }).title).toBe("Télécharger le dossier entier");
    expect(button("Dossier parent").hasAttribute("disabled")).toBe(false);
  });

  it("opens a folder by its name, shows an empty one and climbs back", async () => {
    await shown();
    await userEvent.click(within(rows()[0]).getByRole("button", { name: "docs" }));
    await expect.poll(() => document.querySelector(".sftp-empty")?.textContent).toBe("Dossier vide");
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/ana/docs");
    await userEvent.click(button("Dossier parent"));
    await expect.poll(() => rows().length).toBe(3);
  });

  it("a refresh with the same listing touches nothing on screen, a changed one redraws", async () => {
    clock = installFakeClock();
    await shown();
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((m) => changes.push(...m));
    watch.observe(browser(), { subtree: true, childList: true, characterData: true, attributes: true });
    const lists = () => shell.callsOf("sftp_list").length;
    const before = lists();
    const drawn = commits;
    tree["/home/ana"] = tree["/home/ana"].map((e) => ({ ...e }));
    await act(() => clock!.advance(5000));
    expect(lists()).toBe(before + 1);
    expect(commits).toBe(drawn);
    expect(changes).toEqual([]);
    tree["/home/ana"] = [entry("/home/ana/rapport.pdf", { size: 2048 })];
    await act(() => clock!.advance(5000));
    await expect.poll(() => rows().length).toBe(1);
    watch.disconnect();
  });

  it("a folder removed on the server brings the view to its parent with a notice", async () => {
    clock = installFakeClock();
    await shown();
    await userEvent.click(within(rows()[0]).getByRole("button", { name: "docs" }));
    await expect.poll(() => document.querySelector(".sftp-path")?.textContent).toBe("/home/ana/docs");
    delete tree["/home/ana/docs"];
    await act(() => clock!.advance(5000));
    await expect.poll(() => document.querySelector(".sftp-path")?.textContent).toBe("/home/ana");
    expect(toasts()).toEqual(["« docs » n'existe plus — retour au dossier parent"]);
  });

  it("shows the progress of a folder upload with files counted first, then hides it", async () => {
    const done = deferred<number>();
    let channel = "";
    shell.handle("plugin:dialog|open", "/tmp/site");
    shell.handle("sftp_upload_dir", (a) => {
      channel = a.onProgress as string;
      return done.promise;
    });
    await shown();
    await userEvent.click(button("Envoyer un dossier…"));
    await expect.poll(() => channel).not.toBe("");
    expect(shell.callsOf("plugin:dialog|open")[0]).toEqual({ options: { directory: true, multiple: false, title: "Envoyer un dossier" } });
    expect(shell.callsOf("sftp_upload_dir")[0]).toMatchObject({ sessionId: "sftp-1", localPath: "/tmp/site", remotePath: "/home/ana/site" });
    const progress = () => screen.getByRole("status", { name: "Transfert en cours" });
    expect(progress().querySelector("progress")?.hasAttribute("value")).toBe(false);
    expect(button("Envoyer…").hasAttribute("disabled")).toBe(true);
    expect(within(rows()[2]).getByRole("button", { name: "Renommer" }).hasAttribute("disabled")).toBe(true);
    shell.channel(channel).send({ transferred: 3000, total: 12000, file: "img/c.png", filesDone: 2, filesTotal: 10 });
    await expect.poll(() => progress().querySelector(".sftp-progress-figures")?.textContent).toBe("3 / 10 fichiers · 2.9 Kio / 12 Kio · 25 %");
    expect(progress().querySelector(".sftp-progress-name")?.textContent).toBe("site › img/c.png");
    expect((progress().querySelector("progress") as HTMLProgressElement).value).toBe(25);
    done.resolve(10);
    await expect.poll(() => document.querySelector(".sftp-progress")).toBeNull();
    expect(toasts()).toEqual(["« site » envoyé (10 fichiers)"]);
    expect(button("Envoyer…").hasAttribute("disabled")).toBe(false);
  });

  it("files dragged from the desktop show the overlay only over the browser and are sent on drop", async () => {
    await shown();
    const r = browser().getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const at = (x: number, y: number) => ({ x: x * ratio, y: y * ratio });
    const inside = at(r.left + 20, r.top + 20);
    const paths = ["/tmp/a.txt", "/tmp/b.txt", "/tmp/un dossier"];
    shell.handle("sftp_upload", (a) => {
      if (a.localPath === "/tmp/b.txt") throw "Lecture locale impossible : refusé";
      return null;
    });
    shell.handle("sftp_upload_dir", 2);
    shell.emit("window://drag-enter", { paths, position: inside });
    await expect.poll(() => document.querySelector(".sftp-drop-overlay")?.textContent).toBe("Déposer pour envoyer dans /home/ana");
    expect(browser().classList.contains("drop-active")).toBe(true);
    shell.emit("window://drag-over", { position: at(r.right + 50, r.bottom + 50) });
    await expect.poll(() => document.querySelector(".sftp-drop-overlay")).toBeNull();
    shell.emit("window://drag-over", { position: inside });
    await expect.poll(() => document.querySelector(".sftp-drop-overlay")).not.toBeNull();
    shell.emit("window://drag-leave", null);
    await expect.poll(() => document.querySelector(".sftp-drop-overlay")).toBeNull();

    shell.emit("window://drag-drop", { paths, position: inside });
    await expect.poll(() => toasts()).toEqual(["2 éléments envoyés", "1 envoi en échec"]);
    expect(shell.callsOf("sftp_upload").map((a) => a.remotePath)).toEqual(["/home/ana/a.txt", "/home/ana/b.txt"]);
    expect(shell.callsOf("sftp_upload_dir").map((a) => a.remotePath)).toEqual(["/home/ana/un dossier"]);
    expect(document.querySelector(".sftp-drop-overlay")).toBeNull();
  });

  it("a drop outside the browser sends nothing", async () => {
    await shown();
    shell.emit("window://drag-drop", { paths: ["/tmp/a.txt"], position: { x: -10, y: -10 } });
    await new Promise((r) => setTimeout(r, 50));
    expect(shell.callsOf("sftp_upload")).toEqual([]);
  });

  it("renames through the one-field dialog with the trimmed name, and refuses an empty one", async () => {
    await shown();
    await userEvent.click(within(rows()[2]).getByRole("button", { name: "Renommer" }));
    const input = document.getElementById("name-dialog-input") as HTMLInputElement;
    expect(input.value).toBe("rapport.pdf");
    await userEvent.clear(input);
    await userEvent.type(input, "   ");
    const confirm = within(screen.getByRole("dialog", { name: "Renommer" })).getByRole("button", { name: "Renommer" });
    expect(confirm.hasAttribute("disabled")).toBe(true);
    await userEvent.type(input, "final.pdf  ");
    await userEvent.click(confirm);
    await expect.poll(() => shell.callsOf("sftp_rename")).toEqual([{ sessionId: "sftp-1", from: "/home/ana/rapport.pdf", to: "/home/ana/final.pdf" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a folder is deleted only after its confirmation", async () => {
    await shown();
    await userEvent.click(within(rows()[0]).getByRole("button", { name: "Supprimer docs" }));
    const dialog = screen.getByRole("dialog", { name: "Supprimer le dossier ?" });
    expect(dialog.querySelector(".modal-desc")?.textContent).toBe("« docs » et tout son contenu seront supprimés définitivement du serveur.");
    expect(shell.callsOf("sftp_remove")).toEqual([]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Supprimer" }));
    await expect.poll(() => shell.callsOf("sftp_remove")).toEqual([{ sessionId: "sftp-1", path: "/home/ana/docs", isDir: true }]);
    await expect.poll(() => toasts()).toEqual(["« docs » supprimé"]);
  });

  it("an opening failure shows its text in place of the list, and unmounting closes the session", async () => {
    shell.handle("sftp_open", () => {
      throw "Authentification refusée";
    });
    const view = render(<SftpBrowser connectionId="c1" shown />);
    await expect.poll(() => screen.queryByRole("alert")?.textContent).toBe("Authentification refusée");
    view.unmount();
    shell.handle("sftp_open", { sessionId: "sftp-2", home: "/home/ana" });
    const again = render(<SftpBrowser connectionId="c1" shown />);
    await expect.poll(() => rows().length).toBe(3);
    again.unmount();
    await expect.poll(() => shell.callsOf("sftp_close")).toEqual([{ sessionId: "sftp-2" }]);
  });
});
