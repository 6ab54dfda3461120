import { findNativeBridge } from "./bridge.js";
import { sendBootSignals } from "./boot_signals.js";
const FIRST_CONTENTFUL_PAINT = "first-contentful-paint";
const watchFirstPaint = (painted) => {
  const supported = typeof PerformanceObserver === "function" && Array.isArray(PerformanceObserver.supportedEntryTypes) && PerformanceObserver.supportedEntryTypes.includes("paint");
  if (!supported) {
    painted();
    return;
  }
  try {
    const observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName(FIRST_CONTENTFUL_PAINT).length > 0) {
        observer.disconnect();
        painted();
      }
    });
    observer.observe({ type: "paint", buffered: true });
  } catch {
    painted();
  }
};
const bridge = findNativeBridge(window);
if (bridge !== null) {
  sendBootSignals(bridge, watchFirstPaint);
}
