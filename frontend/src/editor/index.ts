// Integrated remote editor of the SSH tab: nano FILE opens FILE in the editor pane.
import type { Feature } from "../app/features";
import { sshViewSlots } from "../sessions/sshViewSlots";
import { makeRemoteEditor } from "./editSessions";
import { SshEditorPane, useEditorArea } from "./sshSlots";
import "./editor.css";

export const editorFeature: Feature = {
  name: "editor",
  register() {
    sshViewSlots.register("editorPane", SshEditorPane);
    sshViewSlots.register("editorArea", useEditorArea);
    sshViewSlots.register("makeEditor", (session, term, send) => makeRemoteEditor(session.id, term, send));
  },
};
