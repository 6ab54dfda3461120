import { failureText } from "./failures.js";
async function cleanUpServiceWorkers(deps) {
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
async function clearCachesAndReload(workers, caches, reload) {
  try {
    const registrations = workers === null ? [] : await workers.list();
    await Promise.all(registrations.map((registration) => registration.unregister().catch(() => false)));
  } catch {
  }
  try {
    const names = caches === null ? [] : await caches.keys();
    await Promise.all(names.map((name) => caches?.delete(name).catch(() => false)));
  } catch {
  }
  reload();
}
export {
  cleanUpServiceWorkers,
  clearCachesAndReload
};
