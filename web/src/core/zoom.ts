// Interface zoom: the steps, the keys that move between them, and the queue of calls that
// apply a zoom in the shell (which also stores it for the next launch).

import type { Native } from "./ports.js";

export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;
export const ZOOM_MIN = 0.8;
export const ZOOM_MAX = 2;

// Limited to 0.8..2 and rounded to two decimals; anything that is not a finite number is 1.
export function sanitizeZoom(value: unknown): number {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(number)) {
    return 1;
  }
  const limited = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, number));
  return Math.round(limited * 100) / 100;
}

export function zoomInFrom(current: number): number {
  return ZOOM_STEPS.find((step) => step > current + 0.001) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

export function zoomOutFrom(current: number): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) {
    if (ZOOM_STEPS[i] < current - 0.001) {
      return ZOOM_STEPS[i];
    }
  }
  return ZOOM_STEPS[0];
}

export type ZoomAction = "in" | "out" | "reset";

// The parts of a key event the rule reads.
export interface ZoomKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Ctrl (Cmd on macOS) without Alt and without the other of the two.
export function zoomKeyAction(event: ZoomKey, mac: boolean): ZoomAction | null {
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

// Holds the current zoom and applies changes one call after the other, each computed from the
// zoom the previous call left (so three quick presses move three steps).
export class ZoomController {
  private current = 1;
  private queue: Promise<void> = Promise.resolve();

  // `onChanged` hears every new current zoom; `fromShell` is false for the stored zoom read at
  // start and true for the zoom a `set_interface_zoom` call applied.
  constructor(
    private readonly native: Native | null,
    private readonly onChanged: (zoom: number, fromShell: boolean) => void,
  ) {}

  get zoom(): number {
    return this.current;
  }

  // Start-up: the stored zoom becomes the current one; on failure it stays 1.
  async load(): Promise<void> {
    if (this.native === null) {
      return;
    }
    try {
      this.current = sanitizeZoom(await this.native.invoke("get_interface_zoom", {}));
      this.onChanged(this.current, false);
    } catch {
      // The window keeps whatever zoom the shell applied at start.
    }
  }

  act(action: ZoomAction): Promise<void> {
    return this.enqueue(() =>
      action === "in" ? zoomInFrom(this.current) : action === "out" ? zoomOutFrom(this.current) : 1,
    );
  }

  setTo(zoom: number): Promise<void> {
    return this.enqueue(() => zoom);
  }

  private enqueue(target: () => number): Promise<void> {
    const run = async () => {
      if (this.native === null) {
        return;
      }
      try {
        const reply = await this.native.invoke("set_interface_zoom", { zoom: sanitizeZoom(target()) });
        this.current = sanitizeZoom(reply);
        this.onChanged(this.current, true);
      } catch {
        // The previous zoom stays.
      }
    };
    this.queue = this.queue.then(run);
    return this.queue;
  }
}
