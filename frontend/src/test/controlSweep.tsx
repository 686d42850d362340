// The sweep over the window's controls (app/LibraryControls, sessions/SessionControls) and the table
// of keyboard shortcuts (app/Shortcuts): on each screen every enabled button, tab, link and menu
// entry is clicked on a fresh page, and the click must leave a trace (a dialog, menu, pane or other
// change of the page, a change of the store, a call to the core, or the focus moved elsewhere).
// New controls are swept as they appear; a new screen is one entry of LIBRARY_SCREENS or SESSION_SCREENS.
import { expect } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/fonts.css";
import "../theme/theme.css";
import { RootView } from "../app/RootView";
import { registerFeatures } from "../app/features";
import { resetAppStore, useAppStore } from "../store/appStore";
import { newConnection } from "../core/vaultDoc";
import { emptyVault, installFakeShell, type FakeChannel, type FakeShell } from "./fakeShell";
import type { VaultPayload } from "../api/types";
import { agentFeature } from "../agent";
import { editorFeature } from "../editor";
import { hostFactsFeature } from "../hostfacts";
import { keysFeature } from "../keys";
import { netboxFeature } from "../netbox";
import { rdpFeature } from "../rdp";
import { settingsFeature } from "../settings";
import { sftpFeature } from "../sftp";
import { syncFeature } from "../sync";

// As main.tsx does (its list is checked by scripts/check-imports.mjs).
registerFeatures([sftpFeature, rdpFeature, keysFeature, agentFeature, netboxFeature, syncFeature, settingsFeature, hostFactsFeature, editorFeature]);

const at = "2026-01-01T00:00:00.000Z";

function vault(): VaultPayload {
  const v = emptyVault("controles");
  return {
    ...v,
    settings: {
      ...v.settings,
      netbox: { url: "https://netbox.example", token: "t", tag: "halvex", insecureTls: false },
      sync: { enabled: true, url: "https://sync.example", username: "ana", vaultId: "v1", password: "pw" },
    },
    folders: [
      { id: "f1", name: "Prod", parentId: null, color: "#3b82f6" },
      { id: "f2", name: "Web", parentId: "f1" },
    ],
    connections: [
      newConnection({ id: "c1", name: "web01", host: "10.0.0.1", port: 22, protocol: "ssh", folderId: "f2", tags: ["linux"], username: "ana", password: "pw" }),
      newConnection({ id: "c2", name: "bureau", host: "10.0.0.2", port: 3389, protocol: "rdp", folderId: "f1", username: "ana", password: "pw" }),
      newConnection({ id: "c3", name: "db01", host: "10.0.0.3", port: 22, protocol: "ssh", folderId: "f2", tags: ["linux", "db"] }),
    ],
    snippets: [{ id: "s1", name: "Disque", command: "df -h", createdAt: at, modifiedAt: at }],
    history: [{ connectionId: "c1", entries: [{ command: "uptime", at }] }],
    sshKeys: [],
  };
}

const sftpEntry = (path: string, isDir: boolean) => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir,
  isSymlink: false,
  size: 10,
  modified: null,
});

let shell: FakeShell;
let sshChannel: FakeChannel | null;

/** A core that answers what these screens ask, with live SSH, SFTP and RDP sessions. */
function coreHandlers() {
  return {
    get_vault_startup: { path: "/v/controles.hxv", exists: true },
    unlock_vault: vault(),
    sync_status: { enabled: true, connected: true, lastSync: at },
    ombix_agents: [],
    ssh_open: (args: Record<string, unknown>) => {
      sshChannel = shell.channel(args.onEvent);
      const ch = sshChannel;
      setTimeout(() => {
        ch.send({ type: "status", phase: "Session établie" });
        ch.send({ type: "output", data: btoa("ana@web01:~$ ") });
      }, 0);
      return { sessionId: `ssh-${shell.callsOf("ssh_open").length}` };
    },
    ssh_write: null,
    ssh_resize: null,
    ssh_close: null,
    sftp_open: { sessionId: "sftp-1", home: "/home/ana" },
    sftp_list: (a: Record<string, unknown>) =>
      a.path === "/home/ana" ? [sftpEntry("/home/ana/docs", true), sftpEntry("/home/ana/notes.txt", false)] : [],
    sftp_close: null,
    rdp_open: (args: Record<string, unknown>) => {
      const ch = shell.channel(args.onEvent);
      ch.send({ type: "status", phase: "Session établie" });
      ch.send({ type: "meta", width: 64, height: 48 });
      return { sessionId: "r1", host: "10.0.0.2", port: 3389, username: "ana", width: 64, height: 48 };
    },
    rdp_frame_ack: null,
    rdp_input: null,
    rdp_resize: null,
    rdp_close: null,
    clipboard_read_text: "",
    clipboard_write_text: null,
    ssh_list_keys: [],
    "plugin:dialog|open": null,
    "plugin:dialog|save": null,
    biometric_status: { supported: true, enrolled: true, method: "hello" },
  };
}

// ---- the page, fresh for every click ----

async function freshPage(): Promise<void> {
  cleanup();
  shell?.uninstall();
  resetAppStore();
  localStorage.clear();
  sshChannel = null;
  document.documentElement.setAttribute("data-app", "remote");
  shell = installFakeShell(coreHandlers());
  let root = document.getElementById("root");
  if (!root) {
    root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
  }
  render(<RootView />, { container: root });
}

async function unlocked(): Promise<void> {
  await freshPage();
  // As unlock_vault leaves it, without the round trips of the unlock screen.
  useAppStore.setState({ locked: false, vaultPath: "/v/controles.hxv", vault: vault(), vaultRevision: 1 });
  await found("#global-search");
}

const q = <T extends HTMLElement = HTMLElement>(sel: string, root: ParentNode = document): T => {
  const el = root.querySelector(sel) as T | null;
  if (!el) throw new Error(`nothing matches ${sel}`);
  return el;
};
const found = async (sel: string): Promise<HTMLElement> => {
  let el: HTMLElement | null = null;
  await waitFor(() => {
    el = document.querySelector<HTMLElement>(sel);
    expect(el, sel).not.toBeNull();
  }, { interval: 10 });
  return el!;
};
/** A click from the page itself: quicker than a real one, for reaching a screen. */
function press(el: HTMLElement): void {
  for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]) {
    const init = { bubbles: true, cancelable: true, button: 0 };
    el.dispatchEvent(type.startsWith("pointer") ? new PointerEvent(type, init) : new MouseEvent(type, init));
  }
}
const menuOn = async (target: Element): Promise<HTMLElement> => {
  const r = target.getBoundingClientRect();
  target.dispatchEvent(
    new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 }),
  );
  return found(".context-menu");
};

/** Every terminal on the page shows its prompt, so that none changes by itself afterwards. */
async function promptsShown(count: number): Promise<void> {
  await waitFor(
    () => {
      const rows = [...document.querySelectorAll(".xterm-rows")].filter((r) => r.textContent?.includes("ana@web01"));
      expect(rows.length).toBe(count);
    },
    { interval: 10 },
  );
  await settle();
}

async function openSsh(...more: string[]): Promise<HTMLElement> {
  await unlocked();
  for (const id of [...more, "c1"]) await useAppStore.getState().openConnectionSession(id);
  // Terminals draw only while shown: the last one opened is the active one.
  await promptsShown(1);
  return q(`.session-view[data-session-id='${useAppStore.getState().activeSessionId}'] .ssh-session`);
}

async function openRdp(): Promise<HTMLElement> {
  await unlocked();
  await useAppStore.getState().openConnectionSession("c2");
  const bar = await found(".rdp-toolbar, .rdp-bar");
  await waitFor(() => expect(q<HTMLButtonElement>("button[title^='Ctrl+Alt+Suppr']").disabled).toBe(false), { interval: 10 });
  return bar.closest(".session-view") as HTMLElement;
}

async function openSettings(): Promise<HTMLElement> {
  await unlocked();
  press(q("button[aria-label='Paramètres']"));
  return found(".settings-dialog");
}

/** A screen: how to reach it on a fresh page, and the element whose controls are swept. */
export interface Screen {
  name: string;
  open(): Promise<HTMLElement>;
  /** Whether a menu is swept: its own closing is then no effect of an entry. */
  menu?: boolean;
  /** Controls meant to do nothing here, with the reason. */
  idle?: Record<string, string>;
}

export const LIBRARY_SCREENS: Screen[] = [
  {
    name: "unlock screen",
    open: async () => {
      await freshPage();
      await userEvent.type(await found("#unlock-password"), "pw");
      return q(".unlock-screen");
    },
  },
  { name: "sidebar", open: async () => (await unlocked(), q(".sidebar")) },
  { name: "top bar and connection list", open: async () => (await unlocked(), q(".main-col")) },
  {
    name: "connection editor",
    open: async () => {
      await unlocked();
      useAppStore.getState().selectConnection("c1");
      return found(".library > :not(.conn-list)");
    },
  },
  {
    name: "connection list with two selected",
    open: async () => {
      await unlocked();
      await userEvent.click(q(".conn-row[data-conn-id='c1']"));
      await userEvent.click(q(".conn-row[data-conn-id='c3']"), { modifiers: ["Shift"] } as never);
      await waitFor(() => expect(document.querySelectorAll(".conn-row.selected").length).toBe(2));
      return q(".conn-list-header");
    },
  },
  { name: "folder menu", menu: true, open: async () => (await unlocked(), menuOn(q(".folder-row[data-folder-drop='f1']"))) },
  { name: "sidebar menu", menu: true, open: async () => (await unlocked(), menuOn(q(".sidebar-scroll"))) },
  { name: "SSH row menu", menu: true, open: async () => (await unlocked(), menuOn(q(".conn-row[data-conn-id='c1']"))) },
  { name: "RDP row menu", menu: true, open: async () => (await unlocked(), menuOn(q(".conn-row[data-conn-id='c2']"))) },
  { name: "list menu", menu: true, open: async () => (await unlocked(), menuOn(q(".conn-list-body"))) },
  {
    name: "selection menu",
    menu: true,
    open: async () => {
      await unlocked();
      await userEvent.click(q(".conn-row[data-conn-id='c1']"));
      await userEvent.click(q(".conn-row[data-conn-id='c3']"), { modifiers: ["Shift"] } as never);
      return menuOn(q(".conn-row[data-conn-id='c3']"));
    },
  },
  {
    name: "quick-open palette",
    open: async () => {
      await unlocked();
      useAppStore.getState().setQuickOpen(true);
      return found(".quick-open");
    },
  },
  {
    name: "tags and folder dialog",
    open: async () => {
      await unlocked();
      useAppStore.getState().openBulkEdit(["c1", "c3"]);
      return found(".modal.bulk-edit");
    },
  },
  {
    name: "NetBox export dialog",
    open: async () => {
      await unlocked();
      useAppStore.getState().openNetboxSync("f1");
      return found(".modal");
    },
  },
  {
    name: "key deploy dialog",
    open: async () => {
      await unlocked();
      useAppStore.getState().openKeyDeploy(["c1"]);
      return found(".modal");
    },
  },
  {
    name: "toast with an action",
    open: async () => {
      await unlocked();
      useAppStore.getState().pushToast("Ombix : « web01 »", "Se connecter", () => void useAppStore.getState().openConnectionSession("c1"));
      return found(".toast-host");
    },
  },
  { name: "settings dialog", open: openSettings },
  {
    name: "SSH key manager",
    open: async () => {
      await unlocked();
      useAppStore.getState().setKeysManagerOpen(true);
      return found(".modal");
    },
  },
];

export const SESSION_SCREENS: Screen[] = [
  { name: "SSH tab: tab strip, toolbar and terminal", open: async () => (await openSsh(), q(".main-col")) },
  {
    name: "tab menu",
    menu: true,
    open: async () => {
      await openSsh("c3");
      return menuOn(q(".tabstrip .tab[data-connection-id='c3']"));
    },
  },
  { name: "terminal menu", menu: true, open: async () => menuOn(q(".xterm", await openSsh())) },
  {
    name: "command panel, history",
    open: async () => {
      const view = await openSsh();
      press(q("button[title='Historique des commandes de ce serveur']", view));
      return found(".command-panel");
    },
  },
  {
    name: "command panel, saved commands",
    open: async () => {
      const view = await openSsh();
      press(q("button[title='Commandes enregistrées']", view));
      return found(".command-panel");
    },
  },
  {
    name: "terminal search bar",
    open: async () => {
      const view = await openSsh();
      press(q("button[aria-label='Rechercher']", view));
      await userEvent.type(await found(".terminal-search-input"), "ana");
      return q(".terminal-search");
    },
  },
  {
    name: "file browser",
    open: async () => {
      const view = await openSsh();
      press([...view.querySelectorAll<HTMLElement>(".segmented button")].find((b) => b.textContent === "Fichiers")!);
      await waitFor(() => expect(view.textContent).toContain("notes.txt"));
      return q(".ssh-files", view);
    },
    idle: { "notes.txt": "the name button opens folders and does nothing for files" },
  },
  { name: "RDP tab", open: openRdp },
  {
    name: "RDP actions menu",
    open: async () => {
      const view = await openRdp();
      press(q("button[title^='Ctrl+Alt+Suppr']", view));
      return found(".rdp-actions-menu");
    },
    menu: true,
  },
  {
    name: "split view",
    open: async () => {
      await unlocked();
      await useAppStore.getState().openConnectionsSideBySide("c1", "c3");
      await promptsShown(2);
      return found(".split-bar");
    },
  },
  {
    name: "full screen session bar",
    open: async () => {
      await openSsh();
      useAppStore.getState().setWindowFullscreen(true);
      const bar = await found(".immersive-bar");
      // Held open by the pointer, as when the user reaches for it.
      await userEvent.hover(bar);
      await settle();
      return bar;
    },
  },
  {
    name: "full screen bar menu",
    menu: true,
    open: async () => {
      await openSsh();
      useAppStore.getState().setWindowFullscreen(true);
      const bar = await found(".immersive-bar");
      await userEvent.hover(bar);
      return menuOn(bar);
    },
  },
];

// ---- what a click did ----

const CONTROLS = "button, [role='menuitem'], [role='tab'], [role='option'], a[href]";

function controlsOf(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.getAttribute("aria-disabled") !== "true" &&
      el.getClientRects().length > 0 &&
      !el.closest("[hidden]"),
  );
}

const isCurrentChoice = (el: HTMLElement) =>
  el.classList.contains("active") ||
  el.parentElement?.classList.contains("active") ||
  ["aria-pressed", "aria-selected", "aria-checked"].some((a) => el.getAttribute(a) === "true") ||
  el.hasAttribute("aria-current");

const nameOf = (el: HTMLElement) =>
  (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.className).trim().replace(/\s+/g, " ").slice(0, 80);

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
/** Long enough for a click's promises, renders and calls to the core to land. */
const settle = async () => {
  await frame();
  await frame();
  await new Promise((r) => setTimeout(r, 25));
};

/** Waits until a settle passes with no call to the core and no change of the page (a resize that follows a layout, say). */
async function calm(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    const calls = shell.calls.length;
    let changed = false;
    const watch = new MutationObserver(() => (changed = true));
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    await settle();
    watch.disconnect();
    if (!changed && shell.calls.length === calls) return;
  }
}

function storeValues(): Record<string, unknown> {
  return Object.fromEntries(Object.entries(useAppStore.getState()).filter(([, v]) => typeof v !== "function"));
}

/** What changed while `act` ran, in words; null when nothing did. */
async function traceOf(act: () => Promise<void>, clicked: HTMLElement, menu: HTMLElement | null): Promise<string | null> {
  (document.activeElement as HTMLElement | null)?.blur();
  await calm();
  const before = storeValues();
  const calls = shell.calls.length;
  const storage = JSON.stringify({ ...localStorage });
  const records: MutationRecord[] = [];
  const watch = new MutationObserver((r) => records.push(...r));
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  await act();
  await settle();
  records.push(...watch.takeRecords());
  watch.disconnect();

  const after = storeValues();
  const changed = Object.keys(after).filter((k) => !Object.is(after[k], before[k]));
  if (changed.length) return `store: ${changed.join(", ")}`;
  if (shell.calls.length > calls) return `core: ${shell.calls.slice(calls).map((c) => c.cmd).join(", ")}`;
  if (JSON.stringify({ ...localStorage }) !== storage) return "preference saved";
  // A menu closing after its entry ran is not the entry's effect.
  const own = (n: Node) => menu !== null && (n === menu || menu.contains(n));
  const page = records.filter(
    (r) =>
      !own(r.target) &&
      !(r.type === "childList" && [...r.addedNodes, ...r.removedNodes].every(own)) &&
      !(r.target === clicked && r.type === "attributes"),
  );
  if (page.length) return `page: ${mutationText(page[0])}`;
  const focus = document.activeElement;
  if (focus && focus !== document.body && focus !== clicked && !clicked.contains(focus)) return `focus: ${nameOf(focus as HTMLElement)}`;
  return null;
}

function mutationText(r: MutationRecord): string {
  const t = r.target instanceof Element ? r.target : r.target.parentElement;
  return `${r.type} ${r.attributeName ?? ""} in ${t?.className || t?.tagName || "?"}`.trim();
}

/** Nothing changes on the screen by itself while nothing is clicked (else a trace would prove nothing). */
async function quietOn(s: Screen): Promise<string | null> {
  const root = await s.open();
  return traceOf(async () => {}, root, s.menu ? root : null);
}

// ---- keyboard shortcuts ----

const state = () => useAppStore.getState();
const fontSize = () => state().vault?.settings?.terminalFontSize ?? 13;
const focusTerminal = (view: HTMLElement) => q<HTMLTextAreaElement>("textarea.xterm-helper-textarea", view).focus();
const fullscreenCalls = () => shell.callsOf("plugin:window|set_fullscreen");

export interface Shortcut {
  keys: string;
  where: string;
  /** Reaches the place where the keys are pressed (focus included). */
  setup(): Promise<unknown>;
  effect(): void;
}

export const SHORTCUTS: Shortcut[] = [
  { keys: "{Control>}k{/Control}", where: "library", setup: unlocked, effect: () => expect(document.activeElement?.id).toBe("global-search") },
  { keys: "{Control>}t{/Control}", where: "library", setup: unlocked, effect: () => expect(state().quickOpen).toBe(true) },
  { keys: "{Control>}l{/Control}", where: "library", setup: unlocked, effect: () => expect(state().locked).toBe(true) },
  {
    keys: "{Control>}{Shift>}L{/Shift}{/Control}",
    where: "split view",
    setup: async () => {
      await unlocked();
      await state().openConnectionsSideBySide("c1", "c3");
    },
    effect: () => {
      expect(state().inputLinked).toBe(true);
      expect(state().locked).toBe(false);
    },
  },
  {
    keys: "{Control>}{Alt>}{ArrowRight}{/Alt}{/Control}",
    where: "two tabs, the last active",
    setup: () => openSsh("c3"),
    effect: () => expect(state().activeSessionId).toBe(state().sessions[0].id),
  },
  {
    keys: "{Control>}{Alt>}{ArrowLeft}{/Alt}{/Control}",
    where: "two tabs, the last active",
    setup: () => openSsh("c3"),
    effect: () => expect(state().activeSessionId).toBe(state().sessions[0].id),
  },
  { keys: "{F11}", where: "library", setup: unlocked, effect: () => expect(fullscreenCalls().at(-1)).toMatchObject({ value: true }) },
  {
    keys: "{Control>}f{/Control}",
    where: "terminal",
    setup: async () => focusTerminal(await openSsh()),
    effect: () => expect(document.querySelector(".terminal-search")).not.toBeNull(),
  },
  { keys: "{Control>}={/Control}", where: "terminal", setup: async () => focusTerminal(await openSsh()), effect: () => expect(fontSize()).toBe(14) },
  { keys: "{Control>}-{/Control}", where: "terminal", setup: async () => focusTerminal(await openSsh()), effect: () => expect(fontSize()).toBe(12) },
  {
    keys: "{Control>}0{/Control}",
    where: "terminal at 15 px",
    setup: async () => {
      const view = await openSsh();
      state().setTerminalFontSize(15);
      focusTerminal(view);
    },
    effect: () => expect(fontSize()).toBe(13),
  },
  {
    keys: "{Enter}",
    where: "connection row",
    setup: async () => (await unlocked(), q(".conn-row[data-conn-id='c1']").focus()),
    effect: () => expect(state().sessions.map((s) => s.connectionId)).toEqual(["c1"]),
  },
  {
    keys: "{Delete}",
    where: "connection row",
    setup: async () => (await unlocked(), q(".conn-row[data-conn-id='c1']").focus()),
    effect: () => expect(state().vault?.connections.map((c) => c.id)).not.toContain("c1"),
  },
  {
    keys: "{Escape}",
    where: "context menu",
    setup: async () => (await unlocked(), menuOn(q(".sidebar-scroll"))),
    effect: () => expect(document.querySelector(".context-menu")).toBeNull(),
  },
  {
    keys: "{Escape}",
    where: "quick-open palette",
    setup: async () => {
      await unlocked();
      state().setQuickOpen(true);
      (await found(".quick-open input")).focus();
    },
    effect: () => expect(state().quickOpen).toBe(false),
  },
  {
    keys: "{Escape}",
    where: "terminal search bar",
    setup: async () => {
      const view = await openSsh();
      await userEvent.click(q("button[aria-label='Rechercher']", view));
      (await found(".terminal-search-input")).focus();
    },
    effect: () => {
      expect(document.querySelector(".terminal-search")).toBeNull();
      expect(document.activeElement?.classList.contains("xterm-helper-textarea")).toBe(true);
    },
  },
];

/** Clicks every enabled control of the screen, each on a fresh page, and fails on those that do nothing. */
export async function sweep(s: Screen): Promise<void> {
  expect(await quietOn(s), "the screen changes by itself").toBeNull();
  const names = controlsOf(await s.open()).map(nameOf);
  expect(names.length, "controls found").toBeGreaterThan(0);
  const dead: string[] = [];
  const seen: string[] = [];
  for (let i = 0; i < names.length; i++) {
    const root = await s.open();
    const el = controlsOf(root)[i];
    expect(el && nameOf(el), `control ${i} on a fresh page`).toBe(names[i]);
    const trace = await traceOf(() => userEvent.click(el), el, s.menu ? root : null);
    // Choosing the choice already made changes nothing, as it should.
    const excuse = trace ? null : isCurrentChoice(el) ? "already the current choice" : (s.idle?.[names[i]] ?? null);
    seen.push(`${names[i]} -> ${trace ?? excuse ?? "NOTHING"}`);
    if (!trace && !excuse) dead.push(names[i]);
  }
  expect(dead, `what each control did on "${s.name}":\n  ${seen.join("\n  ")}\n`).toEqual([]);
}

/** Reaches the shortcut's place, presses its keys and waits for its effect. */
export async function pressShortcut(s: Shortcut): Promise<void> {
  await s.setup();
  await settle();
  await userEvent.keyboard(s.keys);
  await waitFor(s.effect, { interval: 10 });
}
