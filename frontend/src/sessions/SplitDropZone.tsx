import { useAppStore } from "../store/appStore";
import { showDropZone } from "./tabDrag";

/** Right half of the session row while a terminal tab is dragged. */
export function SplitDropZone() {
  const dragged = useAppStore((s) => (typeof s.tabDrag === "string" ? s.tabDrag : null));
  const active = useAppStore((s) => s.activeSessionId);
  const sessions = useAppStore((s) => s.sessions);
  if (!showDropZone(sessions, dragged, active)) return null;
  const title = (id: string | null) => sessions.find((x) => x.id === id)?.title ?? "";
  return (
    <div className="split-drop" data-split-drop="right">
      <span>
        Déposer ici pour afficher « {title(dragged)} » à côté de « {title(active)} »
      </span>
    </div>
  );
}
