import { Observable } from "./observable.js";
const VERSION_CHECK_MS = 60 * 60 * 1e3;
function readBuildInfo(value) {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const info = value;
  if (typeof info.version !== "string" || typeof info.build_id !== "string") {
    return null;
  }
  return {
    version: info.version,
    buildId: info.build_id,
    buildTime: typeof info.build_time === "number" ? info.build_time : null
  };
}
class VersionWatch {
  // `fetchVersion` fetches "/version.json" with a cache-busting query.
  constructor(fetchVersion, timers) {
    this.fetchVersion = fetchVersion;
    this.timers = timers;
    this.own = new Observable(null);
    this.newerAvailable = new Observable(false);
    this.timer = null;
  }
  async start() {
    await this.look();
    this.timer = this.timers.setTimeout(() => this.tick(), VERSION_CHECK_MS);
  }
  stop() {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
  tick() {
    void this.look().finally(() => {
      this.timer = this.timers.setTimeout(() => this.tick(), VERSION_CHECK_MS);
    });
  }
  async look() {
    let info;
    try {
      info = readBuildInfo(await this.fetchVersion());
    } catch {
      return;
    }
    if (info === null) {
      return;
    }
    const own = this.own.get();
    if (own === null) {
      this.own.set(info);
    } else if (own.buildId !== info.buildId) {
      this.newerAvailable.set(true);
    }
  }
}
export {
  VERSION_CHECK_MS,
  VersionWatch,
  readBuildInfo
};
