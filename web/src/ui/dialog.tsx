// The in-page confirmation dialog (the page never uses alert or confirm). Focus moves into the
// dialog, stays there while it is open and returns to where it was afterwards; Escape cancels.
import { useLayoutEffect, useRef } from "preact/hooks";

import type { DialogRequest } from "../core/app.js";

export function Dialog(props: { request: DialogRequest }) {
  const { request } = props;
  const panel = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  // Before the browser paints, so no key press can land behind the dialog.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    cancel.current?.focus();
    return () => before?.focus?.();
  }, [request.key]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      request.resolve(false);
      return;
    }
    if (event.key !== "Tab" || panel.current === null) {
      return;
    }
    const focusable = [...panel.current.querySelectorAll<HTMLElement>("button, [href], input, select, textarea")];
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last?.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first?.focus();
    }
  };

  const titleId = `dialog-${request.key}-title`;
  const bodyId = `dialog-${request.key}-body`;
  return (
    <div class="dialog-backdrop">
      <div
        class="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        ref={panel}
        onKeyDown={onKeyDown}
        data-testid="dialog"
      >
        <h2 id={titleId} class="dialog-title">
          {request.title}
        </h2>
        <p id={bodyId} class="dialog-body">
          {request.body}
        </p>
        <p class="dialog-detail" data-testid="dialog-detail">
          {request.detail}
        </p>
        <div class="dialog-actions">
          <button type="button" class="button button-secondary" ref={cancel} onClick={() => request.resolve(false)} data-testid="dialog-cancel">
            {request.cancelLabel}
          </button>
          <button type="button" class="button button-primary" onClick={() => request.resolve(true)} data-testid="dialog-confirm">
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
