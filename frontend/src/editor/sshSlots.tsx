// The editor's places in the SSH tab: the pane with its splitter, and the terminal area's look.
import { useEffect, useState, type CSSProperties } from "react";
import type { OpenSession } from "../store/appStore";
import { useAppStore } from "../store/appStore";
import { editorWidthVar, termStripVar } from "../core/editorLayout";
import { clampTerminalFontSize } from "../core/terminalThemes";
import { useResolvedTheme } from "../theme/themeResolution";
import { commitEditorRatio, previewEditorRatio, setEditorLayout, useEditorPrefs } from "./editorPrefs";
import { EditorSplitter } from "./EditorSplitter";
import { RemoteEditorPane } from "./RemoteEditorPane";
import { useEditEntry } from "./editSessions";

const useFontSize = () => useAppStore((s) => clampTerminalFontSize(s.vault?.settings?.terminalFontSize ?? 13));

export function SshEditorPane({ session, showTerminal }: { session: OpenSession; showTerminal(): void }) {
  const entry = useEditEntry(session.id);
  const { layout } = useEditorPrefs();
  const theme = useResolvedTheme();
  const fontSize = useFontSize();
  const edit = entry?.edit ?? null;
  const open = edit !== null;
  const term = entry?.term;
  useEffect(() => {
    // Opening a file switches the tab to its terminal; closing it gives the terminal the keys back.
    if (open) showTerminal();
    else term?.focus();
  }, [open]);
  if (!entry || !edit) return null;
  const { controller } = entry;
  return (
    <>
      <RemoteEditorPane
        edit={edit}
        hostLabel={session.username ? `${session.username}@${session.host}` : session.host}
        dark={theme !== "light"}
        fontSize={fontSize}
        save={(text, force) => controller.save(text, force)}
        close={() => controller.close()}
        closeRequests={entry.closeRequests}
        layout={layout}
        onLayout={setEditorLayout}
      />
      {layout === "side" && <EditorSplitter onRatio={previewEditorRatio} onDone={commitEditorRatio} />}
    </>
  );
}

/** Classes and style variables of the terminal area ("ssh-main") while a file is open. */
export function useEditorArea(session: OpenSession): { className: string; style?: CSSProperties } {
  const entry = useEditEntry(session.id);
  const { layout, ratio } = useEditorPrefs();
  const fontSize = useFontSize();
  const edit = entry?.edit ?? null;
  const sudoSaving = layout === "full" && edit?.mode === "sudo" && edit.status === "saving";
  const [prompt, setPrompt] = useState(false);
  const term = entry?.term;
  useEffect(() => {
    if (!sudoSaving) return;
    // sudo may be asking for its password: after 400 ms the terminal shows as a strip.
    let frame = 0;
    const t = setTimeout(() => {
      setPrompt(true);
      frame = requestAnimationFrame(() => term?.focus());
    }, 400);
    return () => {
      clearTimeout(t);
      cancelAnimationFrame(frame);
      setPrompt(false);
    };
  }, [sudoSaving, term]);
  if (!edit) return { className: "" };
  return {
    className: ` ssh-main-editing ssh-main-${layout}` + (prompt && sudoSaving ? " ssh-main-prompt" : ""),
    style: { "--editor-width": editorWidthVar(ratio), "--term-strip": termStripVar(fontSize) } as CSSProperties,
  };
}
