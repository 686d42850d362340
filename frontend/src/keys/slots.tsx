// The two dialogs as the main layout draws them, bound to the store's open dialog.
import { dialogOf, useAppStore } from "../store/appStore";
import { KeyDeployDialog } from "./KeyDeployDialog";
import { KeysManager } from "./KeysManager";

export function KeysManagerSlot() {
  return <KeysManager onClose={() => useAppStore.getState().setKeysManagerOpen(false)} />;
}

export function KeyDeploySlot() {
  const dialog = useAppStore((s) => dialogOf(s.dialog, "keyDeploy"));
  if (!dialog) return null;
  return (
    <KeyDeployDialog
      key={dialog.connectionIds.join("\n")}
      connectionIds={dialog.connectionIds}
      onClose={() => useAppStore.getState().closeKeyDeploy()}
    />
  );
}
