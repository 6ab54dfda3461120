// Service workers and the page's caches: the embedded application serves everything from the
// program itself, so leftovers of a service worker only ever serve stale files.

import { failureText } from "./failures.js";
import type { Logger } from "./ports.js";

export interface WorkerRegistrations {
  list(): Promise<Array<{ unregister(): Promise<boolean> }>>;
}

export interface CacheNames {
  keys(): Promise<string[]>;
  delete(name: string): Promise<boolean>;
}

export interface CleanupDeps {
  workers: WorkerRegistrations | null;
  caches: CacheNames | null;
  // Caches the page keeps (the translation models).
  keep: ReadonlySet<string>;
  // Once per browsing session: true the first time it is asked.
  firstReloadThisSession: () => boolean;
  reload: () => void;
  log: Logger;
}

// Unregisters every service worker and deletes the caches not kept; reloads once per browsing
// session when a worker had been registered (it may still control this page).
export async function cleanUpServiceWorkers(deps: CleanupDeps): Promise<void> {
  let hadWorker = false;
  try {
    const registrations = deps.workers === null ? [] : await deps.workers.list();
    hadWorker = registrations.length > 0;
    await Promise.all(registrations.map((registration) => registration.unregister().catch(() => false)));
  } catch (error) {
    deps.log("service worker clean-up failed", failureText(error));
  }
  try {
    const names = deps.caches === null ? [] : await deps.caches.keys();
    await Promise.all(names.filter((name) => !deps.keep.has(name)).map((name) => deps.caches?.delete(name)));
  } catch (error) {
    deps.log("cache clean-up failed", failureText(error));
  }
  if (hadWorker && deps.firstReloadThisSession()) {
    deps.reload();
  }
}

// The loader fallback's second button: every cache and worker goes, then the page reloads.
export async function clearCachesAndReload(
  workers: WorkerRegistrations | null,
  caches: CacheNames | null,
  reload: () => void,
): Promise<void> {
  try {
    const registrations = workers === null ? [] : await workers.list();
    await Promise.all(registrations.map((registration) => registration.unregister().catch(() => false)));
  } catch {
    // Reload anyway: that is what the user asked for.
  }
  try {
    const names = caches === null ? [] : await caches.keys();
    await Promise.all(names.map((name) => caches?.delete(name).catch(() => false)));
  } catch {
    // As above.
  }
  reload();
}
