// The entry page's loader: when the application has not replaced it after 10 s, the user gets
// a way out ("Reload", and "Clear caches and reload").

import type { TimerId, Timers } from "./ports.js";

export const LOADER_FALLBACK_MS = 10000;

export function scheduleLoaderFallback(
  timers: Pick<Timers, "setTimeout">,
  loaderPresent: () => boolean,
  offer: () => void,
): TimerId {
  return timers.setTimeout(() => {
    if (loaderPresent()) {
      offer();
    }
  }, LOADER_FALLBACK_MS);
}
