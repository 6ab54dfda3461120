// The update check: 8 s after start and then every 6 hours while automatic updates are on, and
// on request from the settings page. A shell without the updater answers the check with a
// refusal, which the schedule swallows without a word.

import { failureText, isMissingFeature } from "./failures.js";
import { Observable } from "./observable.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native, type TimerId, type Timers } from "./ports.js";

export const FIRST_CHECK_MS = 8000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const INSTALL_TIMEOUT_MS = 1800000;
const AUTO_KEY = "quelt.updates.auto";
const DISMISSED_KEY = "quelt.updates.dismissed";

export interface UpdateOffer {
  rid: number;
  version: string;
}

// Compares dotted version numbers part by part; pre-release suffixes are ignored.
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.replace(/^v/, "").split(/[-+]/)[0].split(".").map((n) => Number.parseInt(n, 10) || 0);
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) {
      return d < 0 ? -1 : 1;
    }
  }
  return 0;
}

// The update a check reply describes, or null ("no update").
export function readUpdate(reply: unknown): UpdateOffer | null {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const update = reply as Record<string, unknown>;
  if (typeof update.rid !== "number" || typeof update.version !== "string" || update.version === "") {
    return null;
  }
  return { rid: update.rid, version: update.version };
}

export type CheckOutcome =
  | { result: "offered"; offer: UpdateOffer }
  | { result: "none" }
  | { result: "unavailable" }
  | { result: "failed"; text: string };

export type InstallProgress = { event: "Started" | "Progress" | "Finished"; data?: unknown };

export interface UpdaterDeps {
  native: Native | null;
  store: KeyValueStore;
  timers: Timers;
  // True in a sandboxed package that its store updates.
  sandboxedPackage: boolean;
  // Makes the progress channel handed to the installer.
  channel: (onMessage: (progress: InstallProgress) => void) => unknown;
  log: Logger;
}

export class Updater {
  readonly offer = new Observable<UpdateOffer | null>(null);
  readonly installing = new Observable<boolean>(false);
  // True once a check found no updater in this build (or none is meant to run here).
  readonly unavailable = new Observable<boolean>(false);
  private timer: TimerId | null = null;

  constructor(private readonly deps: UpdaterDeps) {}

  get active(): boolean {
    return this.deps.native !== null && !this.deps.sandboxedPackage;
  }

  get automatic(): boolean {
    return readStored(this.deps.store, AUTO_KEY) !== "false";
  }

  setAutomatic(on: boolean): void {
    writeStored(this.deps.store, AUTO_KEY, on ? "true" : "false");
    this.stop();
    if (on) {
      this.schedule(FIRST_CHECK_MS);
    }
  }

  start(): void {
    if (this.automatic) {
      this.schedule(FIRST_CHECK_MS);
    }
  }

  stop(): void {
    if (this.timer !== null) {
      this.deps.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  async check(): Promise<CheckOutcome> {
    const native = this.deps.native;
    if (native === null || this.deps.sandboxedPackage) {
      this.unavailable.set(true);
      return { result: "unavailable" };
    }
    let reply: unknown;
    try {
      reply = await native.invoke("plugin:updater|check", {});
    } catch (error) {
      if (isMissingFeature(error)) {
        this.unavailable.set(true);
        return { result: "unavailable" };
      }
      return { result: "failed", text: failureText(error) };
    }
    this.unavailable.set(false);
    const update = readUpdate(reply);
    if (update === null) {
      return { result: "none" };
    }
    const dismissed = readStored(this.deps.store, DISMISSED_KEY);
    if (dismissed !== null && compareVersions(update.version, dismissed) <= 0) {
      return { result: "none" };
    }
    const previous = this.offer.get();
    if (previous !== null && previous.rid !== update.rid) {
      this.release(previous.rid);
    }
    this.offer.set(update);
    return { result: "offered", offer: update };
  }

  dismiss(): void {
    const offer = this.offer.get();
    if (offer !== null) {
      writeStored(this.deps.store, DISMISSED_KEY, offer.version);
      this.offer.set(null);
    }
  }

  // Downloads and installs the offered update, then restarts. Rejects with the shell's error;
  // a failed installation can be started again.
  async install(onProgress: (progress: InstallProgress) => void): Promise<void> {
    const offer = this.offer.get();
    const native = this.deps.native;
    if (offer === null || native === null || this.installing.get()) {
      return;
    }
    this.installing.set(true);
    try {
      await native.invoke("plugin:updater|download_and_install", {
        onEvent: this.deps.channel(onProgress),
        rid: offer.rid,
        timeout: INSTALL_TIMEOUT_MS,
      });
      await native.invoke("plugin:process|restart", {});
    } finally {
      this.installing.set(false);
    }
  }

  private release(rid: number): void {
    this.deps.native?.invoke("plugin:resources|close", { rid }).catch((error: unknown) => {
      this.deps.log("could not release an update handle", failureText(error));
    });
  }

  private schedule(delay: number): void {
    if (!this.active) {
      return;
    }
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      if (!this.automatic) {
        return;
      }
      void this.check().then((outcome) => {
        if (outcome.result === "failed") {
          this.deps.log("update check failed", outcome.text);
        }
      });
      this.schedule(CHECK_INTERVAL_MS);
    }, delay);
  }
}
