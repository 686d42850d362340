import { describe, expect, it } from "vitest";
import {
  dropNotices,
  formatSftpDate,
  formatTransferSize,
  isMissingFolderError,
  joinRemotePath,
  listingSignature,
  parentRemotePath,
  pathBaseName,
  transferFigures,
  transferLabel,
  transferPercent,
  type TransferView,
} from "./sftpRules";

describe("remote paths join and climb as the server expects", () => {
  it.each([
    ["/", "etc", "/etc"],
    ["/var/log/", "syslog", "/var/log/syslog"],
    ["/home/ana", "notes.txt", "/home/ana/notes.txt"],
    ["/srv//", "www", "/srv/www"],
    ["relatif", "x", "relatif/x"],
  ])("joining %s and %s gives %s", (dir, name, joined) => {
    expect(joinRemotePath(dir, name)).toBe(joined);
  });

  it.each([
    ["/etc", "/"],
    ["/var/log/", "/var"],
    ["/var/log", "/var"],
    ["/", "/"],
    ["//", "/"],
    ["nom", "/"],
    ["a/b", "a"],
  ])("the parent of %s is %s", (path, parent) => {
    expect(parentRemotePath(path)).toBe(parent);
  });

  it("climbing from any joined path comes back to the folder it was joined to", () => {
    for (const dir of ["/", "/a", "/a/b", "/a/b/"]) {
      for (const name of ["x", "é t é", "n.tar.gz"]) {
        expect(parentRemotePath(joinRemotePath(dir, name))).toBe(dir === "/" ? "/" : dir.replace(/\/+$/, ""));
        expect(pathBaseName(joinRemotePath(dir, name))).toBe(name);
      }
    }
  });

  it.each([
    ["/home/ana/photos/", "photos"],
    ["C:\\Users\\ana\\rapport.pdf", "rapport.pdf"],
    ["C:\\Users\\ana\\dossier\\", "dossier"],
    ["/tmp/a\\b", "b"],
    ["seul", "seul"],
    ["/", "/"],
    ["\\\\", "\\\\"],
  ])("the base name of %s is %s", (path, base) => {
    expect(pathBaseName(path)).toBe(base);
  });
});

describe("sizes and dates read as the French interface writes them", () => {
  it.each([
    [0, "0 o"],
    [1023, "1023 o"],
    [1024, "1.0 Kio"],
    [1536, "1.5 Kio"],
    [10240, "10 Kio"],
    [1024 * 1024 - 1, "1024 Kio"],
    [1024 * 1024, "1.0 Mio"],
    [256 * 1024 * 1024, "256 Mio"],
    [5.5 * 1024 ** 3, "5.5 Gio"],
    [2048 * 1024 ** 4, "2048 Tio"],
  ])("%d bytes show as %s", (bytes, text) => {
    expect(formatTransferSize(bytes)).toBe(text);
  });

  it("a date shows its two-digit day, short month and year, and an unknown one nothing", () => {
    expect(formatSftpDate(Date.UTC(2026, 0, 5, 12) / 1000)).toBe("05 janv. 2026");
    expect(formatSftpDate(null)).toBe("");
  });
});

describe("the listing signature changes exactly when the view would", () => {
  const base = [
    { name: "docs", isDir: true, size: 4096, modified: 100 },
    { name: "a.txt", isDir: false, size: 3, modified: null },
  ];
  it("joins name, kind, size and date of each entry in order", () => {
    expect(listingSignature(base)).toBe("docs|d|4096|100;a.txt|f|3|0");
    expect(listingSignature([])).toBe("");
  });
  it.each([
    ["a size", [base[0], { ...base[1], size: 4 }]],
    ["a date", [{ ...base[0], modified: 101 }, base[1]]],
    ["a kind", [base[0], { ...base[1], isDir: true }]],
    ["a name", [base[0], { ...base[1], name: "b.txt" }]],
    ["the order", [base[1], base[0]]],
    ["an entry less", [base[0]]],
  ])("%s changed gives another signature", (_what, changed) => {
    expect(listingSignature(changed)).not.toBe(listingSignature(base));
  });
});

describe("a folder that is gone is told apart from other listing failures", () => {
  it.each([
    ["Lecture du dossier impossible : fichier ou dossier inexistant (No such file)", true],
    ["Lecture du dossier impossible : permission refusée (Permission denied)", false],
    ["Lecture du dossier impossible : connexion perdue", false],
    ["session SFTP inconnue", false],
  ])("%s → %s", (text, missing) => {
    expect(isMissingFolderError(text)).toBe(missing);
  });
});

describe("the progress line names the file and counts files then bytes", () => {
  const cases: [string, TransferView, string, string, number | null][] = [
    ["a file at its start", { name: "a.iso", transferred: 0, total: 0 }, "a.iso", "0 o", null],
    [
      "a file halfway",
      { name: "a.iso", transferred: 512 * 1024, total: 1024 * 1024 },
      "a.iso",
      "512 Kio / 1.0 Mio · 50 %",
      50,
    ],
    [
      "the third file of ten, two done",
      { name: "site", transferred: 3000, total: 12000, file: "img/c.png", filesDone: 2, filesTotal: 10 },
      "site › img/c.png",
      "3 / 10 fichiers · 2.9 Kio / 12 Kio · 25 %",
      25,
    ],
    [
      "a folder finished",
      { name: "site", transferred: 12000, total: 12000, filesDone: 10, filesTotal: 10 },
      "site",
      "10 / 10 fichiers · 12 Kio / 12 Kio · 100 %",
      100,
    ],
    [
      "a one-file folder of unknown size",
      { name: "d", transferred: 10, total: 0, file: "x", filesDone: 0, filesTotal: 1 },
      "d › x",
      "1 / 1 fichier · 10 o",
      null,
    ],
    [
      "an empty folder",
      { name: "vide", transferred: 0, total: 0, filesDone: 0, filesTotal: 0 },
      "vide",
      "0 / 0 fichier · 0 o",
      null,
    ],
    [
      "a named file past the count",
      { name: "d", transferred: 1, total: 3, file: "z", filesDone: 4, filesTotal: 4 },
      "d › z",
      "4 / 4 fichiers · 1 o / 3 o · 33 %",
      33,
    ],
  ];
  it.each(cases)("%s", (_what, p, label, figures, percent) => {
    expect(transferLabel(p)).toBe(label);
    expect(transferFigures(p)).toBe(figures);
    expect(transferPercent(p)).toBe(percent);
  });
});

describe("a drop reports successes and failures apart", () => {
  it.each([
    [0, 0, []],
    [1, 0, ["1 élément envoyé"]],
    [2, 1, ["2 éléments envoyés", "1 envoi en échec"]],
    [0, 3, ["3 envois en échec"]],
  ])("%d sent and %d failed", (sent, failed, notices) => {
    expect(dropNotices(sent, failed)).toEqual(notices);
  });
});
