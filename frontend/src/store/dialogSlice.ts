// The dialogs of the main layout: one open at a time, in `dialog`.
import type { StoreContext } from "./storeContext";
import type { AppDialog, DialogActions } from "./types";

export function dialogSlice({ set, get }: StoreContext): DialogActions {
  const open = (dialog: AppDialog) => set({ dialog });
  const close = (kind: AppDialog["kind"]) => {
    if (get().dialog?.kind === kind) set({ dialog: null });
  };
  return {
    setKeysManagerOpen: (on) => (on ? open({ kind: "keysManager" }) : close("keysManager")),
    openKeyDeploy: (connectionIds) => open({ kind: "keyDeploy", connectionIds }),
    closeKeyDeploy: () => close("keyDeploy"),
    openNetboxSync: (folderId) => open({ kind: "netboxSync", folderId }),
    closeNetboxSync: () => close("netboxSync"),
    openAgentDeploy: (connectionId) => open({ kind: "agentDeploy", connectionId }),
    closeAgentDeploy: () => close("agentDeploy"),
    openAgentBulk: (value) => open({ kind: "agentBulk", value }),
    closeAgentBulk: () => close("agentBulk"),
    openBulkEdit: (connectionIds) => open({ kind: "bulkEdit", connectionIds }),
    closeBulkEdit: () => close("bulkEdit"),
  };
}

/** The dialog of that kind while it is the open one. */
export function dialogOf<K extends AppDialog["kind"]>(
  dialog: AppDialog | null,
  kind: K,
): Extract<AppDialog, { kind: K }> | null {
  return dialog?.kind === kind ? (dialog as Extract<AppDialog, { kind: K }>) : null;
}
