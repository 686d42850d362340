import { describe, expect, it } from "vitest";
import {
  AUTO_LOCK_CHOICES,
  biometricLabel,
  biometricNotice,
  canTestSync,
  fontSizeHint,
  integratedEditorLayout,
  integratedEditorOn,
  inventorySwitchNotice,
  newPasswordProblem,
  ombixFailure,
  ombixStatusOutcome,
  passwordChangedNotice,
  shownSettings,
  stepFontSize,
  syncFieldWrite,
  syncFormOf,
  syncSwitchWrite,
  syncTestOutcome,
} from "./settingsRules";

describe("the dialog shows the defaults of absent settings", () => {
  it("reads an empty record as 10 minutes, system theme, usage order, reconnection on, auto theme, 13 px", () => {
    expect(shownSettings({})).toEqual({
      autoLockMinutes: 10,
      theme: "system",
      connectionSort: "usage",
      autoReconnect: true,
      terminalTheme: "auto",
      terminalFontSize: 13,
    });
  });
  it("keeps the values that are present, false included", () => {
    expect(shownSettings({ theme: "light", autoReconnect: false, terminalFontSize: 20 })).toMatchObject({
      theme: "light",
      autoReconnect: false,
      terminalFontSize: 20,
    });
  });
  it("offers the six lock delays with their labels", () => {
    expect(AUTO_LOCK_CHOICES.map((c) => [c.value, c.label])).toEqual([
      [1, "1 minute"],
      [5, "5 minutes"],
      [10, "10 minutes"],
      [15, "15 minutes"],
      [30, "30 minutes"],
      [60, "60 minutes"],
    ]);
  });
});

describe("the font stepper stays between 9 and 24", () => {
  it.each([
    [13, 1, 14],
    [13, -1, 12],
    [9, -1, null],
    [10, -1, 9],
    [24, 1, null],
    [23, 1, 24],
    [30, -1, 24],
    [5, 1, 9],
  ] as const)("%i stepped by %i gives %s", (size, delta, want) => {
    expect(stepFontSize(size, delta)).toBe(want);
  });
  it.each(["⌘", "Ctrl"])("the hint names the %s modifier", (m) => {
    expect(fontSizeHint(m)).toBe(`Aussi depuis un terminal : ${m} + / ${m} − / ${m} 0, ou ${m} + molette.`);
  });
});

describe("the integrated editor's local keys", () => {
  it.each([
    [null, true],
    ["on", true],
    ["off", false],
    ["OFF", true],
  ])("stored %j means on = %s", (v, on) => expect(integratedEditorOn(v)).toBe(on));
  it.each([
    [null, "side"],
    ["full", "full"],
    ["side", "side"],
    ["plein", "side"],
  ])("layout %j reads as %s", (v, want) => expect(integratedEditorLayout(v)).toBe(want));
});

describe("the master password form checks before asking the core", () => {
  it.each([
    ["abc", "abc", "Le nouveau mot de passe doit contenir au moins 4 caractères"],
    ["", "", "Le nouveau mot de passe doit contenir au moins 4 caractères"],
    ["abcd", "abce", "Les mots de passe ne correspondent pas"],
    ["abc", "xyz", "Le nouveau mot de passe doit contenir au moins 4 caractères"],
    ["abcd", "abcd", null],
    ["    ", "    ", null],
  ])("new %j confirmed %j: %s", (pw, confirm, want) => expect(newPasswordProblem(pw, confirm)).toBe(want));
  it.each([
    [true, "Mot de passe maître modifié — réactivez le déverrouillage biométrique"],
    [false, "Mot de passe maître modifié"],
  ])("a dropped enrolment (%s) gives %j", (dropped, text) => expect(passwordChangedNotice(dropped)).toBe(text));
});

describe("quick unlock names its method", () => {
  it.each([
    ["touchId", "Touch ID"],
    ["touchIdOrWatch", "Touch ID"],
    ["windowsHello", "Windows Hello"],
    [null, "Windows Hello"],
  ])("method %j is %s", (method, label) => expect(biometricLabel(method)).toBe(label));
  it("notifies the new state", () => {
    expect(biometricNotice("Windows Hello", true)).toBe("Déverrouillage Windows Hello activé");
    expect(biometricNotice("Touch ID", false)).toBe("Déverrouillage Touch ID désactivé");
  });
});

describe("what the sync controls write", () => {
  const form = { url: " https://sync.example.org/ ", username: " anne ", password: " secret " };
  it("fills the form from the stored record, empty when there is none", () => {
    expect(syncFormOf(undefined)).toEqual({ url: "", username: "", password: "" });
    expect(syncFormOf({ enabled: true, url: "u", username: "n", vaultId: "default", password: "p" })).toEqual({
      url: "u",
      username: "n",
      password: "p",
    });
  });
  it.each([true, false])("the switch turned to %s writes every field with that state", (on) => {
    expect(syncSwitchWrite(form, on)).toEqual({ enabled: on, ...form });
  });
  it("leaving a field writes only while sync is on", () => {
    expect(syncFieldWrite(form, true)).toEqual({ enabled: true, ...form });
    expect(syncFieldWrite(form, false)).toBeNull();
  });
  it.each([
    ["https://s", "anne", false, true],
    ["  ", "anne", false, false],
    ["https://s", " ", false, false],
    ["https://s", "anne", true, false],
  ])("url %j user %j running %s: test allowed %s", (url, username, running, want) => {
    expect(canTestSync({ url, username, password: "" }, running)).toBe(want);
  });
});

describe("the texts of each sync test outcome", () => {
  it.each([
    [{ ok: true } as const, "Connexion réussie", "ok"],
    [{ ok: false, error: "Identifiants refusés" } as const, "Identifiants refusés", "error"],
    [{ ok: false, error: "URL du serveur manquante" } as const, "URL du serveur manquante", "error"],
    [{ ok: false, error: "Nom d'utilisateur manquant" } as const, "Nom d'utilisateur manquant", "error"],
    [{ ok: false, error: "Serveur injoignable (HTTP 503)" } as const, "Serveur injoignable (HTTP 503)", "error"],
    [{ ok: false, error: "Trop de tentatives, réessayez plus tard" } as const, "Trop de tentatives, réessayez plus tard", "error"],
    [{ ok: false, error: "Serveur : HTTP 500" } as const, "Serveur : HTTP 500", "error"],
    [{ ok: false, error: new Error("Client HTTP indisponible") } as const, "Client HTTP indisponible", "error"],
    [{ ok: false, error: "" } as const, "Échec de la connexion", "error"],
    [{ ok: false, error: undefined } as const, "Échec de la connexion", "error"],
    [{ ok: false, error: { code: 1 } } as const, "Échec de la connexion", "error"],
  ])("%j shows %j", (result, text, tone) => expect(syncTestOutcome(result)).toEqual({ text, tone }));
});

describe("the agent panel's texts", () => {
  it.each([
    [false, null, { text: "Activez la synchronisation : Ombix passe par votre serveur Halvex.", tone: "warn" }],
    [false, { ok: true } as const, { text: "Activez la synchronisation : Ombix passe par votre serveur Halvex.", tone: "warn" }],
    [true, null, null],
    [true, { ok: true } as const, { text: "Ombix joignable via le serveur Halvex", tone: "ok" }],
    [true, { ok: false, error: "Ombix : HTTP 502" } as const, { text: "Ombix : HTTP 502", tone: "warn" }],
    [true, { ok: false, error: null } as const, { text: "Ombix injoignable", tone: "warn" }],
  ])("sync on %s, status %j", (on, result, want) => expect(ombixStatusOutcome(on, result)).toEqual(want));
  it.each([
    [true, 12, "Inventaire envoyé à Ombix (12 connexions)."],
    [true, null, "Inventaire envoyé à Ombix (0 connexions)."],
    [false, 0, "Inventaire Ombix désactivé sur cet appareil."],
  ])("the switch turned %s with answer %j notifies %j", (on, n, text) => expect(inventorySwitchNotice(on, n)).toBe(text));
  it("a failure without text falls back to the generic one", () => {
    expect(ombixFailure("")).toBe("Échec de l'envoi à Ombix");
    expect(ombixFailure("Synchronisation désactivée")).toBe("Synchronisation désactivée");
  });
});
