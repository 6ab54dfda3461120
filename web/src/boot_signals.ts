// The two start-up signals the boot watchdog waits for. DOM-free: the paint observation is
// passed in, so the order and the once-only rule can be tested without a browser.

import type { NativeBridge } from "./bridge.js";

// Calls `painted` once, at the page's first contentful paint (or at once when paint entries
// cannot be observed).
export type FirstPaintWatcher = (painted: () => void) => void;

// Sends `frontend_ready` now and `frontend_painted` once, at the first contentful paint.
// Failures of either call are ignored: the page must never stop over a start-up signal.
export function sendBootSignals(bridge: NativeBridge, watchFirstPaint: FirstPaintWatcher): void {
  bridge.invoke("frontend_ready", {}).catch(() => undefined);
  let sent = false;
  watchFirstPaint(() => {
    if (sent) {
      return;
    }
    sent = true;
    bridge.invoke("frontend_painted", {}).catch(() => undefined);
  });
}
