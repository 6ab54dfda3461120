// "/version.json" names the build. The page remembers the identifier it started with and
// looks again from time to time; a different one means the site moved on under the page.
// Inside the desktop shell the file comes from the same build as the page, so it never differs.

import { Observable } from "./observable.js";
import type { TimerId, Timers } from "./ports.js";

export const VERSION_CHECK_MS = 60 * 60 * 1000;

export interface BuildInfo {
  version: string;
  buildId: string;
  buildTime: number | null;
}

export function readBuildInfo(value: unknown): BuildInfo | null {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const info = value as Record<string, unknown>;
  if (typeof info.version !== "string" || typeof info.build_id !== "string") {
    return null;
  }
  return {
    version: info.version,
    buildId: info.build_id,
    buildTime: typeof info.build_time === "number" ? info.build_time : null,
  };
}

export class VersionWatch {
  readonly own = new Observable<BuildInfo | null>(null);
  readonly newerAvailable = new Observable<boolean>(false);
  private timer: TimerId | null = null;

  // `fetchVersion` fetches "/version.json" with a cache-busting query.
  constructor(
    private readonly fetchVersion: () => Promise<unknown>,
    private readonly timers: Timers,
  ) {}

  async start(): Promise<void> {
    await this.look();
    this.timer = this.timers.setTimeout(() => this.tick(), VERSION_CHECK_MS);
  }

  stop(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  private tick(): void {
    void this.look().finally(() => {
      this.timer = this.timers.setTimeout(() => this.tick(), VERSION_CHECK_MS);
    });
  }

  private async look(): Promise<void> {
    let info: BuildInfo | null;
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
