// Finished and failed downloads of the web view: a message for 10 s with "Open" and "Show in
// folder", a notification when the window has no focus, and a history for the current page.

import { failureText } from "./failures.js";
import { Observable } from "./observable.js";
import type { Native, TimerId, Timers } from "./ports.js";

export const DOWNLOAD_MESSAGE_MS = 10000;
const DOWNLOAD_ID = /^[0-9a-f-]{36}$/;
const HISTORY_SIZE = 50;

export function isDownloadId(value: unknown): value is string {
  return typeof value === "string" && DOWNLOAD_ID.test(value);
}

export interface FinishedDownload {
  id: string;
  fileName: string;
  canOpen: boolean;
}

// The download a "quelt://download-finished" payload names, or null when it names none.
export function readFinishedDownload(payload: unknown): FinishedDownload | null {
  if (typeof payload !== "object" || payload === null) {
    return null;
  }
  const event = payload as Record<string, unknown>;
  if (!isDownloadId(event.id)) {
    return null;
  }
  return {
    id: event.id,
    fileName: typeof event.file_name === "string" ? event.file_name : "",
    canOpen: event.can_open === true,
  };
}

export interface DownloadEntry {
  key: number;
  at: number;
  // null for a failed download.
  download: FinishedDownload | null;
}

export interface DownloadsDeps {
  native: Native | null;
  timers: Timers;
  hasFocus: () => boolean;
  notify: (fileName: string) => void;
  // An action failed; the text is the shell's.
  onActionFailed: (action: "open" | "reveal", text: string) => void;
}

export class Downloads {
  // Messages on screen now (each for 10 s).
  readonly showing = new Observable<DownloadEntry[]>([]);
  // Everything announced during this page's life, newest first.
  readonly history = new Observable<DownloadEntry[]>([]);
  private nextKey = 1;
  private readonly timers = new Map<number, TimerId>();

  constructor(private readonly deps: DownloadsDeps) {}

  finished(payload: unknown): DownloadEntry | null {
    const download = readFinishedDownload(payload);
    if (download === null) {
      return null;
    }
    const entry = this.announce(download);
    if (!this.deps.hasFocus()) {
      this.deps.notify(download.fileName);
    }
    return entry;
  }

  failed(): DownloadEntry {
    return this.announce(null);
  }

  dismiss(key: number): void {
    const timer = this.timers.get(key);
    if (timer !== undefined) {
      this.deps.timers.clearTimeout(timer);
      this.timers.delete(key);
    }
    this.showing.update((list) => list.filter((entry) => entry.key !== key));
  }

  clearHistory(): void {
    this.history.set([]);
  }

  open(download: FinishedDownload): Promise<void> {
    return this.act("open", "open_download", download);
  }

  reveal(download: FinishedDownload): Promise<void> {
    return this.act("reveal", "reveal_download", download);
  }

  private async act(action: "open" | "reveal", command: string, download: FinishedDownload): Promise<void> {
    if (this.deps.native === null) {
      return;
    }
    try {
      await this.deps.native.invoke(command, { id: download.id });
    } catch (error) {
      this.deps.onActionFailed(action, failureText(error));
    }
  }

  private announce(download: FinishedDownload | null): DownloadEntry {
    const entry: DownloadEntry = { key: this.nextKey++, at: this.deps.timers.now(), download };
    this.showing.update((list) => [...list, entry]);
    this.history.update((list) => [entry, ...list].slice(0, HISTORY_SIZE));
    this.timers.set(
      entry.key,
      this.deps.timers.setTimeout(() => this.dismiss(entry.key), DOWNLOAD_MESSAGE_MS),
    );
    return entry;
  }
}
