import { describe, expect, it } from "vitest";
import type { NetboxItem, NetboxSyncReport } from "../api/types";
import { addressLine, appliedNotice, applyLabel, canApply, reportChips, scopeText } from "./netboxReport";
import { canTestNetbox, netboxFormOf, netboxWrite } from "./netboxSettings";

const item = (action: NetboxItem["action"], fields: Partial<NetboxItem> = {}): NetboxItem => ({
  names: ["web"],
  hosts: ["web01"],
  action,
  detail: "",
  ...fields,
});
const report = (applied: boolean, actions: NetboxItem["action"][]): NetboxSyncReport => ({
  applied,
  items: actions.map((a) => item(a)),
  notes: [],
});

describe("the report's summary", () => {
  it.each([
    [false, ["create", "create", "update", "skip", "error"], ["2 à créer", "1 à mettre à jour", "1 ignorée", "1 en erreur"]],
    [true, ["create", "create", "update", "update", "unchanged"], ["2 créées", "2 mises à jour", "1 déjà à jour"]],
    [true, ["error", "skip", "skip", "create", "update"], ["1 créée", "1 mise à jour", "2 ignorées", "1 en erreur"]],
    [false, ["unchanged", "unchanged"], ["2 déjà à jour"]],
  ] as const)("applied %s, actions %j give the chips in the fixed order", (applied, actions, texts) => {
    expect(reportChips(report(applied, [...actions])).map((c) => c.text)).toEqual(texts);
  });

  it("an empty report shows its one chip with the unchanged class", () => {
    expect(reportChips(report(false, []))).toEqual([{ action: "unchanged", text: "Aucune connexion dans ce dossier" }]);
  });
});

describe("the apply button and the notice", () => {
  it.each([
    [["create", "create", "update"], "Synchroniser (3)", true],
    [["unchanged", "skip"], "Rien à synchroniser", false],
    [[], "Rien à synchroniser", false],
  ] as const)("a preview of %j reads %s", (actions, label, enabled) => {
    const r = report(false, [...actions]);
    expect(applyLabel(r, null)).toBe(label);
    expect(canApply(r, null)).toBe(enabled);
    expect(canApply(r, "preview")).toBe(false);
  });

  it("reads Synchronisation… while applying and cannot apply without a report", () => {
    expect(applyLabel(report(false, ["create"]), "apply")).toBe("Synchronisation…");
    expect(canApply(null, null)).toBe(false);
  });

  it.each([
    [["create", "update"], "NetBox : 1 adresse créée, 1 mise à jour"],
    [["create", "create", "update", "update", "error", "error"], "NetBox : 2 adresses créées, 2 mises à jour, 2 erreurs"],
    [["unchanged", "error"], "NetBox : 0 adresse créée, 0 mise à jour, 1 erreur"],
  ] as const)("after applying %j: %s", (actions, text) => {
    expect(appliedNotice(report(true, [...actions]))).toBe(text);
  });
});

describe("a row's address line", () => {
  it.each([
    [{ address: "10.1.2.3/24", hosts: ["web01", "10.1.2.3", "web01.lan"] }, "10.1.2.3/24 · web01, web01.lan"],
    [{ address: "10.1.2.3/24", hosts: ["10.1.2.3"] }, "10.1.2.3/24"],
    [{ address: undefined, hosts: ["nowhere", "COM1"] }, "nowhere, COM1"],
  ])("%j reads %s", (fields, text) => {
    expect(addressLine(item("create", fields))).toBe(text);
  });

  it("the scope names the folder path or the whole vault", () => {
    expect(scopeText(null)).toBe("toute la base");
    expect(scopeText("Lab / Web")).toBe("« Lab / Web »");
  });
});

describe("the NetBox settings form", () => {
  it("starts from the stored values or the defaults", () => {
    expect(netboxFormOf(null)).toEqual({ url: "", token: "", tag: "halvex-remote", insecureTls: false });
    expect(netboxFormOf({ url: "https://nb", token: "t", tag: "", insecureTls: true })).toEqual({
      url: "https://nb",
      token: "t",
      tag: "",
      insecureTls: true,
    });
  });

  it("removes the settings once address and token are blank, and tests only with both", () => {
    expect(netboxWrite({ url: "  ", token: " ", tag: "x", insecureTls: true })).toBeNull();
    const kept = { url: "https://nb", token: "  ", tag: "x", insecureTls: false };
    expect(netboxWrite(kept)).toEqual(kept);
    expect(canTestNetbox(kept, false)).toBe(false);
    expect(canTestNetbox({ ...kept, token: "t" }, false)).toBe(true);
    expect(canTestNetbox({ ...kept, token: "t" }, true)).toBe(false);
  });
});
