import type { ReactNode } from "react";
import "./components.css";

/** Overlay and panel shared by the dialogs; a click on the overlay itself cancels. */
export function Modal({
  label,
  onCancel,
  className,
  children,
  busy = false,
}: {
  label: string;
  onCancel: () => void;
  className?: string;
  children: ReactNode;
  busy?: boolean;
}) {
  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busy) onCancel();
      }}
    >
      <div className={"modal" + (className ? ` ${className}` : "")} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export const fieldProps = {
  autoComplete: "off",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellCheck: false,
} as const;
