import { useEffect, useRef } from "react";
import { getBackend } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { UnlockScreen } from "../screens/UnlockScreen";
import { useResolvedTheme } from "../theme/themeResolution";
import { MainLayout } from "./MainLayout";
import { ToastHost } from "./ToastHost";
import { dismissProposal, handlePendingDeepLink, receiveDeepLink } from "./deepLinks";
import { listenForCloseRequests } from "./closeRequest";

export function RootView() {
  const locked = useAppStore((s) => s.locked);
  const theme = useResolvedTheme();

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
  }, [theme]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void getBackend()
      .subscribeDeepLinks(receiveDeepLink)
      .then((off) => {
        if (gone) off();
        else stop = off;
      });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  useEffect(listenForCloseRequests, []);

  const wasLocked = useRef(locked);
  useEffect(() => {
    if (wasLocked.current && !locked) handlePendingDeepLink();
    if (locked) dismissProposal();
    wasLocked.current = locked;
  }, [locked]);

  return (
    <>
      {locked ? <UnlockScreen /> : <MainLayout />}
      <ToastHost />
    </>
  );
}
