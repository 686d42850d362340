import { useAppStore } from "../store/appStore";
import { IconClose } from "../theme/icons";

export function ToastHost() {
  const toasts = useAppStore((s) => s.toasts);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-host" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="toast">
          <span className="toast-message">{t.message}</span>
          {t.actionLabel && t.onAction ? (
            <button
              type="button"
              className="btn-toast-action"
              onClick={() => {
                t.onAction?.();
                useAppStore.getState().dismissToast(t.id);
              }}
            >
              {t.actionLabel}
            </button>
          ) : null}
          <button
            type="button"
            className="toast-close"
            aria-label="Fermer la notification"
            onClick={() => useAppStore.getState().dismissToast(t.id)}
          >
            <IconClose />
          </button>
        </div>
      ))}
    </div>
  );
}
