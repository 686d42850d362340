import { useEffect } from "react";
import { getBackend } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { BulkEditDialog, ConnectionDetail, ConnectionList, QuickOpenDialog, Sidebar } from "../library";
import { SessionTabStrip } from "../sessions/SessionTabStrip";
import { SessionStack } from "../sessions/SessionRow";
import { ImmersiveBar, isImmersive } from "../sessions/ImmersiveBar";
import { TopBar } from "./TopBar";
import { DeepLinkProposalDialog } from "./DeepLinkProposalDialog";
import { useGlobalShortcuts, useIdleLock, useSessionShortcuts } from "./hooks";
import { layoutSlots } from "./layoutSlots";

export function MainLayout() {
  const immersive = useAppStore(isImmersive);
  const hasActive = useAppStore((s) => s.activeSessionId !== null);
  const autoLock = useAppStore((s) => s.vault?.settings?.autoLockMinutes ?? 10);
  const dialog = useAppStore((s) => s.dialog?.kind ?? null);
  const quickOpen = useAppStore((s) => s.quickOpen);

  const store = useAppStore.getState;
  useGlobalShortcuts(
    () => store().lock(),
    () => store().toggleInputLink(),
    () => store().setQuickOpen(true),
  );
  useSessionShortcuts();
  useIdleLock(autoLock, () => store().lock());

  useEffect(() => getBackend().onWindowFullscreen((on) => useAppStore.getState().setWindowFullscreen(on)), []);

  const { keysManager: KeysManager, keyDeploy: KeyDeploy, netboxSync: NetboxSync, agentDeploy: AgentDeploy, agentBulk: AgentBulk } =
    layoutSlots.filled;

  return (
    <div className={"main-layout" + (immersive ? " immersive" : "")}>
      {immersive ? <ImmersiveBar /> : null}
      <Sidebar />
      <div className="main-col">
        <TopBar />
        <SessionTabStrip />
        <div className="content-area">
          <SessionStack renderRdp={layoutSlots.filled.rdpPane} hidden={!hasActive} />
          {hasActive ? null : (
            <div className="library">
              <ConnectionList />
              <ConnectionDetail />
            </div>
          )}
        </div>
      </div>
      {dialog === "keysManager" && KeysManager ? <KeysManager /> : null}
      {dialog === "keyDeploy" && KeyDeploy ? <KeyDeploy /> : null}
      {dialog === "netboxSync" && NetboxSync ? <NetboxSync /> : null}
      {dialog === "agentDeploy" && AgentDeploy ? <AgentDeploy /> : null}
      {dialog === "agentBulk" && AgentBulk ? <AgentBulk /> : null}
      {quickOpen ? <QuickOpenDialog /> : null}
      {dialog === "bulkEdit" ? <BulkEditDialog /> : null}
      <DeepLinkProposalDialog />
    </div>
  );
}
