const LOADER_FALLBACK_MS = 1e4;
function scheduleLoaderFallback(timers, loaderPresent, offer) {
  return timers.setTimeout(() => {
    if (loaderPresent()) {
      offer();
    }
  }, LOADER_FALLBACK_MS);
}
export {
  LOADER_FALLBACK_MS,
  scheduleLoaderFallback
};
