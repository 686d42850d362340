import { useAppStore } from "../store/appStore";
import { inputLinkKeyLabel } from "./platform";

/** Shown in both terminals of a split while what is typed goes to both. */
export function LinkedInputBanner({ sessionId }: { sessionId: string }) {
  const linked = useAppStore((s) => {
    if (!s.split || !s.inputLinked) return false;
    const sides = [s.split.left, s.split.right];
    return sides.includes(sessionId) && sides.includes(s.activeSessionId ?? "");
  });
  const toggle = useAppStore((s) => s.toggleInputLink);
  if (!linked) return null;
  return (
    <div className="linked-banner">
      <span>Saisie liée — ce qui est tapé ici part aussi dans l’autre terminal</span>
      <button type="button" className="btn btn-xs btn-ghost" onClick={() => toggle()}>
        Délier ({inputLinkKeyLabel()})
      </button>
    </div>
  );
}
