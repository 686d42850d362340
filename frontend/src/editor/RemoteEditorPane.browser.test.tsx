import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, act } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import { useState } from "react";
import "../theme/theme.css";
import "./editor.css";
import type { EditSession } from "../core/remoteEdit";
import type { EditorLayout } from "../core/editorLayout";
import { RemoteEditorPane, loadEditorChunk } from "./RemoteEditorPane";

const FILE: EditSession = { path: "/etc/nginx/nginx.conf", mode: "rw", exists: true, baseline: "worker_processes 1;\n", status: "idle", revision: 1 };

type Harness = {
  setEdit(e: EditSession): void;
  setCloseRequests(n: number): void;
};

let saves: Array<[string, boolean]>;
let closes: number;
let harness: Harness;

function Host({ initial, layout: startLayout = "side" }: { initial: EditSession; layout?: EditorLayout }) {
  const [edit, setEdit] = useState(initial);
  const [closeRequests, setCloseRequests] = useState(0);
  const [layout, setLayout] = useState<EditorLayout>(startLayout);
  harness = { setEdit, setCloseRequests };
  return (
    <div style={{ display: "flex", height: 500, width: 1000 }}>
      <RemoteEditorPane
        edit={edit}
        hostLabel="alice@srv"
        dark
        fontSize={13}
        save={(t, f) => saves.push([t, f])}
        close={() => (closes += 1)}
        closeRequests={closeRequests}
        layout={layout}
        onLayout={setLayout}
      />
    </div>
  );
}

async function mount(edit: EditSession = FILE, layout: EditorLayout = "side") {
  render(<Host initial={edit} layout={layout} />);
  const { monaco } = await loadEditorChunk();
  await waitFor(() => {
    expect(document.querySelector(".monaco-editor .view-lines")).toBeTruthy();
    expect(monaco.editor.getEditors().at(-1)?.getValue()).toBe(edit.baseline);
  });
}

const saveButton = () => screen.getByRole("button", { name: "Enregistrer" }) as HTMLButtonElement;

async function typeInEditor(text: string) {
  (document.querySelector(".monaco-editor") as HTMLElement).click();
  await userEvent.keyboard(text);
}

// The first load in the test server bundles Monaco on demand: slow once.
beforeAll(async () => {
  await loadEditorChunk();
}, 120_000);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  saves = [];
  closes = 0;
});
afterEach(() => vi.useRealTimers());

describe("the editor pane", () => {
  it("shows the file in Monaco with its language, path and badges", async () => {
    await mount({ ...FILE, mode: "sudo", exists: false });
    const { monaco } = await loadEditorChunk();
    expect(monaco.editor.getModels().at(-1)?.getLanguageId()).toBe("ini");
    expect(screen.getByText("nginx.conf")).toBeTruthy();
    expect(screen.getByText("alice@srv:/etc/nginx/nginx.conf")).toBeTruthy();
    expect(screen.getByText("nouveau fichier")).toBeTruthy();
    expect(screen.getByTitle("Lu et écrit via sudo").textContent).toBe("sudo");
    expect(saveButton().disabled).toBe(true);
  });

  it("saves with Ctrl+S once edited and marks the file dirty until the save comes back", async () => {
    await mount();
    await typeInEditor("{Control>}{End}{/Control}x");
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(screen.getByLabelText("modifié")).toBeTruthy();
    await userEvent.keyboard("{Control>}s{/Control}");
    expect(saves).toEqual([["worker_processes 1;\nx", false]]);
    act(() => harness.setEdit({ ...FILE, status: "saving" }));
    expect(screen.getByText("Enregistrement…")).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    act(() => harness.setEdit({ ...FILE, status: "saved", revision: 2, baseline: "worker_processes 1;\nx" }));
    await waitFor(() => expect(screen.queryByLabelText("modifié")).toBeNull());
    expect(screen.getByText("Enregistré")).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
  });

  it("stays dirty when edited during a save", async () => {
    await mount();
    await typeInEditor("{Control>}{End}{/Control}a");
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    saveButton().click();
    act(() => harness.setEdit({ ...FILE, status: "saving" }));
    await typeInEditor("{Control>}{End}{/Control}b");
    act(() => harness.setEdit({ ...FILE, status: "saved", revision: 2 }));
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(screen.getByLabelText("modifié")).toBeTruthy();
    expect(screen.queryByText("Enregistré")).toBeNull();
  });

  it("asks before closing a dirty file, also on a close request from the terminal", async () => {
    await mount();
    await typeInEditor("{Control>}{End}{/Control}z");
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    act(() => harness.setCloseRequests(1));
    expect(await screen.findByText("Fermer sans enregistrer ?")).toBeTruthy();
    expect(screen.getByText("Les modifications de nginx.conf seront perdues.")).toBeTruthy();
    expect(closes).toBe(0);
    screen.getByRole("button", { name: "Fermer sans enregistrer" }).click();
    await waitFor(() => expect(closes).toBe(1));
  });

  it("closes a clean file at once, and a dirty one of an ended session too", async () => {
    await mount();
    screen.getByRole("button", { name: "Fermer" }).click();
    expect(closes).toBe(1);
    await typeInEditor("{Control>}{End}{/Control}z");
    act(() => harness.setEdit({ ...FILE, status: "disconnected" }));
    expect(screen.getByText("Session SSH terminée — enregistrement impossible")).toBeTruthy();
    screen.getByRole("button", { name: "Fermer" }).click();
    expect(closes).toBe(2);
    expect(screen.queryByText("Fermer sans enregistrer ?")).toBeNull();
  });

  it("offers to overwrite after a conflict", async () => {
    await mount();
    act(() => harness.setEdit({ ...FILE, status: "conflict" }));
    const warning = screen.getByText("Le fichier a été modifié sur le serveur depuis son ouverture.").closest("[role=alert]");
    expect(warning).toBeTruthy();
    screen.getByRole("button", { name: "Écraser quand même" }).click();
    expect(saves).toEqual([["worker_processes 1;\n", true]]);
    act(() => harness.setEdit({ ...FILE, status: "error" }));
    expect(screen.getByText("Échec de l’enregistrement")).toBeTruthy();
  });

  it.each([
    ["side", "Si sudo demande un mot de passe, tapez-le dans le terminal à côté."],
    ["full", "Si sudo demande un mot de passe, tapez-le dans le terminal qui apparaît en bas."],
  ] as const)("tells where to type sudo's password in the %s layout", async (layout, note) => {
    await mount({ ...FILE, mode: "sudo" }, layout);
    act(() => harness.setEdit({ ...FILE, mode: "sudo", status: "saving" }));
    expect(screen.getByText(note)).toBeTruthy();
  });

  it("does not save a read-only file", async () => {
    await mount({ ...FILE, mode: "ro" });
    expect(screen.getByText("lecture seule")).toBeTruthy();
    await typeInEditor("{Control>}s{/Control}");
    expect(saves).toEqual([]);
    expect(saveButton().disabled).toBe(true);
  });

  it("switches the layout with its two buttons", async () => {
    await mount();
    const full = screen.getByRole("button", { name: "Éditeur en plein écran (terminal masqué)" });
    expect(full.getAttribute("aria-pressed")).toBe("false");
    full.click();
    await waitFor(() => expect(full.getAttribute("aria-pressed")).toBe("true"));
  });
});
