import { IconLink, IconSplit } from "../theme/icons";
import { useAppStore } from "../store/appStore";
import { inputLinkKeyLabel } from "../terminal/platform";
import { shownSplit } from "./tabDrag";

export function SplitBar() {
  const split = useAppStore((s) => shownSplit(s.split, s.activeSessionId));
  const active = useAppStore((s) => s.activeSessionId);
  const linked = useAppStore((s) => s.inputLinked);
  const sessions = useAppStore((s) => s.sessions);
  const { setActiveSession, toggleInputLink, closeSplit } = useAppStore.getState();
  if (!split) return null;
  const title = (id: string) => sessions.find((x) => x.id === id)?.title ?? "";
  const key = inputLinkKeyLabel();
  return (
    <div className={"split-bar glass-panel" + (linked ? " linked" : "")}>
      <IconSplit size={16} />
      <button
        type="button"
        className={"split-title" + (active === split.left ? " active" : "")}
        title="Terminal de gauche"
        onClick={() => setActiveSession(split.left)}
      >
        {title(split.left)}
      </button>
      <button
        type="button"
        className={"split-title" + (active === split.right ? " active" : "")}
        title="Terminal de droite"
        onClick={() => setActiveSession(split.right)}
      >
        {title(split.right)}
      </button>
      <span className="split-spacer" />
      <button
        type="button"
        className={"btn btn-xs split-link-btn " + (linked ? "btn-primary" : "btn-ghost")}
        title={`${linked ? "Délier" : "Lier"} la saisie des deux terminaux (${key})`}
        aria-pressed={linked}
        onClick={() => toggleInputLink()}
      >
        <IconLink size={14} />
        {linked ? "Saisie liée" : "Lier la saisie"} {key}
      </button>
      <button type="button" className="btn btn-xs btn-ghost" title="Revenir à un seul terminal" onClick={() => closeSplit()}>
        {" Quitter le côte à côte"}
      </button>
    </div>
  );
}
