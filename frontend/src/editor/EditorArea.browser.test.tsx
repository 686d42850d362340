import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, waitFor } from "@testing-library/react";
import { Terminal } from "@xterm/xterm";
import "../theme/theme.css";
import "./editor.css";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { resetAppStore, type OpenSession } from "../store/appStore";
import { makeRemoteEditor } from "./editSessions";
import { reloadEditorPrefs } from "./editorPrefs";
import { loadEditorChunk } from "./RemoteEditorPane";
import { SshEditorPane, useEditorArea } from "./sshSlots";

const TAB: OpenSession = { id: "tab-1", connectionId: "c1", title: "srv", protocol: "ssh", host: "10.0.0.5", port: 22, status: "connected", username: "alice" };
const enc = (s: string) => new TextEncoder().encode(s);
const b64 = (s: string) => btoa(String.fromCharCode(...enc(s)));

let shell: FakeShell;
let term: Terminal;
let sent: string[];
let hooks: ReturnType<typeof makeRemoteEditor>;
let token = "";

function Area() {
  const area = useEditorArea(TAB);
  return (
    <div className={"ssh-main" + area.className} style={{ ...area.style, width: 1000, height: 400 }} data-testid="area">
      <SshEditorPane session={TAB} showTerminal={() => undefined} />
      <div className="terminal-pane" />
    </div>
  );
}

const area = () => document.querySelector("[data-testid=area]") as HTMLElement;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const osc = (msg: string) => new Promise<void>((r) => term.write(`\x1b]7766;${token};${msg}\x07`, r));

/** Up to a loaded script, then a file opened by the shell. */
async function openFile(mode = "rw") {
  hooks.sessionStarted!("core-1");
  hooks.filterOutput!(enc("alice@srv:~$ "));
  await waitFor(() => expect(sent.length).toBe(1), { timeout: 3000 });
  const chunks = [...sent[0].matchAll(/'([^']*)'\n/g)].map((m) => m[1]).join("");
  token = /__hvx_t='([0-9a-f]+)'/.exec(new TextDecoder().decode(Uint8Array.from(atob(chunks), (c) => c.charCodeAt(0))))![1];
  hooks.filterOutput!(enc(`\x1b]7766;${token};ready\x07`));
  await act(() => osc(`open;${b64("/etc/hosts")};${mode};1;${b64("127.0.0.1 localhost\n")}`));
  await waitFor(() => expect(document.querySelector(".remote-editor .monaco-editor")).toBeTruthy(), { timeout: 15_000 });
}

beforeEach(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  localStorage.clear();
  reloadEditorPrefs();
  resetAppStore();
  shell = installFakeShell({ ssh_posix_shell: true });
  await loadEditorChunk();
  term = new Terminal();
  sent = [];
  hooks = makeRemoteEditor(TAB.id, term, (d) => sent.push(d));
});
afterEach(() => {
  hooks.dispose!();
  term.dispose();
  shell.uninstall();
});

describe("the terminal area while a file is open", () => {
  it("takes the editing classes and the stored ratio, clamped, and drops them on close", async () => {
    localStorage.setItem("halvex-remote.integrated-editor-ratio", "0.95");
    reloadEditorPrefs();
    render(<Area />);
    expect(area().className).toBe("ssh-main");
    await openFile();
    expect(area().className).toBe("ssh-main ssh-main-editing ssh-main-side");
    expect(area().style.getPropertyValue("--editor-width")).toBe("80.00%");
    expect(area().style.getPropertyValue("--term-strip")).toBe("62px");
    expect(document.querySelector(".remote-editor-path")?.textContent).toBe("alice@10.0.0.5:/etc/hosts");
    await act(() => osc("closed"));
    await waitFor(() => expect(area().className).toBe("ssh-main"));
    expect(document.querySelector(".remote-editor")).toBeNull();
  });

  it("shares the width by dragging the splitter and stores the ratio on release", async () => {
    render(<Area />);
    await openFile();
    const bar = document.querySelector(".editor-splitter") as HTMLElement;
    const box = area().getBoundingClientRect();
    const at = (x: number) => ({ bubbles: true, pointerId: 1, clientX: box.left + x, clientY: box.top + 10 });
    bar.dispatchEvent(new PointerEvent("pointerdown", at(600)));
    expect(document.body.classList.contains("resizing-col")).toBe(true);
    bar.dispatchEvent(new PointerEvent("pointermove", at(450)));
    await waitFor(() => expect(area().style.getPropertyValue("--editor-width")).toBe("45.00%"));
    bar.dispatchEvent(new PointerEvent("pointermove", at(50)));
    await waitFor(() => expect(area().style.getPropertyValue("--editor-width")).toBe("30.00%"));
    expect(localStorage.getItem("halvex-remote.integrated-editor-ratio")).toBeNull();
    bar.dispatchEvent(new PointerEvent("pointerup", at(50)));
    expect(document.body.classList.contains("resizing-col")).toBe(false);
    expect(localStorage.getItem("halvex-remote.integrated-editor-ratio")).toBe("0.3");
  });

  it("shows the terminal strip in the full layout once a sudo save has run for 400 ms", async () => {
    localStorage.setItem("halvex-remote.integrated-editor-layout", "full");
    reloadEditorPrefs();
    render(<Area />);
    await openFile("sudo");
    expect(area().className).toBe("ssh-main ssh-main-editing ssh-main-full");
    expect(document.querySelector(".editor-splitter")).toBeNull();
    const { monaco } = await loadEditorChunk();
    // A save that ends within 400 ms never shows the strip.
    act(() => monaco.editor.getEditors().at(-1)!.setValue("127.0.0.1 a\n"));
    (document.querySelector(".remote-editor button.btn-primary") as HTMLButtonElement).click();
    await sleep(200);
    await act(() => osc("saved;ok"));
    await sleep(400);
    expect(area().classList.contains("ssh-main-prompt")).toBe(false);
    act(() => monaco.editor.getEditors().at(-1)!.setValue("127.0.0.1 b\n"));
    (document.querySelector(".remote-editor button.btn-primary") as HTMLButtonElement).click();
    await waitFor(() => expect(area().classList.contains("ssh-main-prompt")).toBe(true), { timeout: 2000 });
    await act(() => osc("saved;ok"));
    await waitFor(() => expect(area().classList.contains("ssh-main-prompt")).toBe(false));
  });
});
