const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
const ZOOM_MIN = 0.8;
const ZOOM_MAX = 2;
function sanitizeZoom(value) {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(number)) {
    return 1;
  }
  const limited = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, number));
  return Math.round(limited * 100) / 100;
}
function zoomInFrom(current) {
  return ZOOM_STEPS.find((step) => step > current + 1e-3) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}
function zoomOutFrom(current) {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) {
    if (ZOOM_STEPS[i] < current - 1e-3) {
      return ZOOM_STEPS[i];
    }
  }
  return ZOOM_STEPS[0];
}
function zoomKeyAction(event, mac) {
  const primary = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  if (!primary || other || event.altKey) {
    return null;
  }
  if (event.key === "=" || event.key === "+" || event.code === "NumpadAdd") {
    return "in";
  }
  if (event.key === "-" || event.key === "_" || event.code === "NumpadSubtract") {
    return "out";
  }
  if ((event.key === "0" || event.code === "Numpad0") && !event.shiftKey) {
    return "reset";
  }
  return null;
}
class ZoomController {
  // `onChanged` hears every new current zoom; `fromShell` is false for the stored zoom read at
  // start and true for the zoom a `set_interface_zoom` call applied.
  constructor(native, onChanged) {
    this.native = native;
    this.onChanged = onChanged;
    this.current = 1;
    this.queue = Promise.resolve();
  }
  get zoom() {
    return this.current;
  }
  // Start-up: the stored zoom becomes the current one; on failure it stays 1.
  async load() {
    if (this.native === null) {
      return;
    }
    try {
      this.current = sanitizeZoom(await this.native.invoke("get_interface_zoom", {}));
      this.onChanged(this.current, false);
    } catch {
    }
  }
  act(action) {
    return this.enqueue(
      () => action === "in" ? zoomInFrom(this.current) : action === "out" ? zoomOutFrom(this.current) : 1
    );
  }
  setTo(zoom) {
    return this.enqueue(() => zoom);
  }
  enqueue(target) {
    const run = async () => {
      if (this.native === null) {
        return;
      }
      try {
        const reply = await this.native.invoke("set_interface_zoom", { zoom: sanitizeZoom(target()) });
        this.current = sanitizeZoom(reply);
        this.onChanged(this.current, true);
      } catch {
      }
    };
    this.queue = this.queue.then(run);
    return this.queue;
  }
}
export {
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_STEPS,
  ZoomController,
  sanitizeZoom,
  zoomInFrom,
  zoomKeyAction,
  zoomOutFrom
};
