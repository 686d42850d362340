// Toasts: each lasts TOAST_MS and may carry one action.
import { newId } from "../core/vaultDoc";
import { TOAST_MS, type StoreContext } from "./storeContext";
import type { Toast, ToastActions } from "./types";

export function toastSlice({ set, get, runtime }: StoreContext): ToastActions {
  return {
    pushToast(message, actionLabel, onAction) {
      const id = newId();
      const toast: Toast = { id, message, ...(actionLabel && onAction ? { actionLabel, onAction } : {}) };
      set((s) => ({ toasts: [...s.toasts, toast] }));
      runtime.toastTimers.set(
        id,
        setTimeout(() => get().dismissToast(id), TOAST_MS),
      );
      return id;
    },

    dismissToast(id) {
      const t = runtime.toastTimers.get(id);
      if (t !== undefined) clearTimeout(t);
      runtime.toastTimers.delete(id);
      set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
    },
  };
}
