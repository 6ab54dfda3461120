import { failureText, isMissingFeature } from "./failures.js";
import { Observable } from "./observable.js";
import { readStored, writeStored } from "./ports.js";
const FIRST_CHECK_MS = 8e3;
const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1e3;
const INSTALL_TIMEOUT_MS = 18e5;
const AUTO_KEY = "quelt.updates.auto";
const DISMISSED_KEY = "quelt.updates.dismissed";
function compareVersions(a, b) {
  const parts = (v) => v.replace(/^v/, "").split(/[-+]/)[0].split(".").map((n) => Number.parseInt(n, 10) || 0);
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
function readUpdate(reply) {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const update = reply;
  if (typeof update.rid !== "number" || typeof update.version !== "string" || update.version === "") {
    return null;
  }
  return { rid: update.rid, version: update.version };
}
class Updater {
  constructor(deps) {
    this.deps = deps;
    this.offer = new Observable(null);
    this.installing = new Observable(false);
    // True once a check found no updater in this build (or none is meant to run here).
    this.unavailable = new Observable(false);
    this.timer = null;
  }
  get active() {
    return this.deps.native !== null && !this.deps.sandboxedPackage;
  }
  get automatic() {
    return readStored(this.deps.store, AUTO_KEY) !== "false";
  }
  setAutomatic(on) {
    writeStored(this.deps.store, AUTO_KEY, on ? "true" : "false");
    this.stop();
    if (on) {
      this.schedule(FIRST_CHECK_MS);
    }
  }
  start() {
    if (this.automatic) {
      this.schedule(FIRST_CHECK_MS);
    }
  }
  stop() {
    if (this.timer !== null) {
      this.deps.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
  async check() {
    const native = this.deps.native;
    if (native === null || this.deps.sandboxedPackage) {
      this.unavailable.set(true);
      return { result: "unavailable" };
    }
    let reply;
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
  dismiss() {
    const offer = this.offer.get();
    if (offer !== null) {
      writeStored(this.deps.store, DISMISSED_KEY, offer.version);
      this.offer.set(null);
    }
  }
  // Downloads and installs the offered update, then restarts. Rejects with the shell's error;
  // a failed installation can be started again.
  async install(onProgress) {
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
        timeout: INSTALL_TIMEOUT_MS
      });
      await native.invoke("plugin:process|restart", {});
    } finally {
      this.installing.set(false);
    }
  }
  release(rid) {
    this.deps.native?.invoke("plugin:resources|close", { rid }).catch((error) => {
      this.deps.log("could not release an update handle", failureText(error));
    });
  }
  schedule(delay) {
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
export {
  CHECK_INTERVAL_MS,
  FIRST_CHECK_MS,
  INSTALL_TIMEOUT_MS,
  Updater,
  compareVersions,
  readUpdate
};
