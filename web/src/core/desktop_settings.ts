// The desktop settings that live in the program rather than in the page: launch at login with
// start minimized, and the default mail app. Each shows what the program reports, and says so
// honestly when this build lacks the feature.

import { failureText, isNotAvailable } from "./failures.js";
import { Observable } from "./observable.js";
import type { Native } from "./ports.js";

export interface LaunchStatus {
  enabled: boolean;
  startMinimized: boolean;
  needsInstall: boolean;
}

// Valid only with boolean enabled and start_minimized; needs_install counts only when true.
export function readLaunchStatus(reply: unknown): LaunchStatus | null {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const status = reply as Record<string, unknown>;
  if (typeof status.enabled !== "boolean" || typeof status.start_minimized !== "boolean") {
    return null;
  }
  return { enabled: status.enabled, startMinimized: status.start_minimized, needsInstall: status.needs_install === true };
}

export interface LaunchView {
  // null: unsupported (no valid status).
  status: LaunchStatus | null;
  busy: boolean;
  // Texts of commands this build lacks, by control.
  launchUnavailable: string | null;
  startMinimizedUnavailable: string | null;
  error: string | null;
}

export class LaunchAtLogin {
  readonly view = new Observable<LaunchView>({
    status: null,
    busy: false,
    launchUnavailable: null,
    startMinimizedUnavailable: null,
    error: null,
  });

  constructor(
    private readonly native: Native | null,
    private readonly reason: () => string,
  ) {}

  async refresh(): Promise<void> {
    let status: LaunchStatus | null = null;
    if (this.native !== null) {
      try {
        status = readLaunchStatus(await this.native.invoke("launch_at_login_status", {}));
      } catch {
        status = null;
      }
    }
    this.patch({ status });
  }

  setEnabled(enabled: boolean): Promise<void> {
    return this.change("set_launch_at_login", { enabled, reason: this.reason() }, "launchUnavailable");
  }

  setStartMinimized(enabled: boolean): Promise<void> {
    return this.change("set_start_minimized", { enabled }, "startMinimizedUnavailable");
  }

  private async change(
    command: string,
    args: Record<string, unknown>,
    control: "launchUnavailable" | "startMinimizedUnavailable",
  ): Promise<void> {
    if (this.native === null || this.view.get().busy) {
      return;
    }
    this.patch({ busy: true, error: null });
    try {
      const status = readLaunchStatus(await this.native.invoke(command, args));
      this.patch({ busy: false, status });
    } catch (error) {
      const text = failureText(error);
      this.patch(isNotAvailable(error) ? { busy: false, [control]: text } : { busy: false, error: text });
      await this.refresh();
    }
  }

  private patch(change: Partial<LaunchView>): void {
    this.view.update((view) => ({ ...view, ...change }));
  }
}

export interface DefaultMailStatus {
  supported: boolean;
  isDefault: boolean;
}

export type DefaultMailNotice = "applied" | "confirm-set" | "confirm-clear";

export interface DefaultMailView {
  status: DefaultMailStatus;
  // The failure text when the status command is missing from this build.
  unavailable: string | null;
  busy: boolean;
  notice: DefaultMailNotice | null;
  error: string | null;
}

export function readDefaultMailStatus(reply: unknown): DefaultMailStatus {
  if (typeof reply !== "object" || reply === null) {
    return { supported: false, isDefault: false };
  }
  const status = reply as Record<string, unknown>;
  return { supported: status.supported === true, isDefault: status.is_default === true };
}

export class DefaultMail {
  readonly view = new Observable<DefaultMailView>({
    status: { supported: false, isDefault: false },
    unavailable: null,
    busy: false,
    notice: null,
    error: null,
  });

  constructor(private readonly native: Native | null) {}

  // Read when the settings page shows and each time the window regains focus there.
  async refresh(): Promise<void> {
    if (this.native === null) {
      return;
    }
    try {
      const status = readDefaultMailStatus(await this.native.invoke("default_mail_app_status", {}));
      this.patch({ status, unavailable: null });
    } catch (error) {
      this.patch({
        status: { supported: false, isDefault: false },
        unavailable: isNotAvailable(error) ? failureText(error) : null,
      });
    }
  }

  makeDefault(): Promise<void> {
    return this.change("set_default_mail_app", "confirm-set");
  }

  giveUp(): Promise<void> {
    return this.change("clear_default_mail_app", "confirm-clear");
  }

  private async change(command: string, confirmation: DefaultMailNotice): Promise<void> {
    if (this.native === null || this.view.get().busy) {
      return;
    }
    this.patch({ busy: true, notice: null, error: null });
    try {
      const outcome = await this.native.invoke(command, {});
      this.patch({ busy: false, notice: outcome === "needs_confirmation" ? confirmation : "applied" });
    } catch (error) {
      this.patch({ busy: false, error: failureText(error) });
      return;
    }
    await this.refresh();
  }

  private patch(change: Partial<DefaultMailView>): void {
    this.view.update((view) => ({ ...view, ...change }));
  }
}
