// The page's one router, reading the split from the store.
import { useAppStore } from "../store/appStore";
import { LinkedInputRouter } from "./linkedInput";

export const linkedInputRouter = new LinkedInputRouter(() => {
  const s = useAppStore.getState();
  return { split: s.split, inputLinked: s.inputLinked, activeSessionId: s.activeSessionId };
});
