import { clearCachesAndReload } from "../core/caches.js";
import { scheduleLoaderFallback } from "../core/loader_fallback.js";
const loader = () => document.getElementById("loader");
scheduleLoaderFallback(
  window,
  () => loader() !== null,
  () => {
    const actions = document.getElementById("loader-actions");
    if (actions === null) {
      return;
    }
    actions.hidden = false;
    document.getElementById("loader-reload")?.addEventListener("click", () => window.location.reload());
    document.getElementById("loader-clear")?.addEventListener("click", () => {
      const workers = "serviceWorker" in navigator ? navigator.serviceWorker : null;
      void clearCachesAndReload(
        workers === null ? null : { list: async () => [...await workers.getRegistrations()] },
        typeof caches === "undefined" ? null : caches,
        () => window.location.reload()
      );
    });
    document.getElementById("loader-reload")?.focus();
  }
);
