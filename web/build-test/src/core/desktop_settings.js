import { failureText, isNotAvailable } from "./failures.js";
import { Observable } from "./observable.js";
function readLaunchStatus(reply) {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const status = reply;
  if (typeof status.enabled !== "boolean" || typeof status.start_minimized !== "boolean") {
    return null;
  }
  return { enabled: status.enabled, startMinimized: status.start_minimized, needsInstall: status.needs_install === true };
}
class LaunchAtLogin {
  constructor(native, reason) {
    this.native = native;
    this.reason = reason;
    this.view = new Observable({
      status: null,
      busy: false,
      launchUnavailable: null,
      startMinimizedUnavailable: null,
      error: null
    });
  }
  async refresh() {
    let status = null;
    if (this.native !== null) {
      try {
        status = readLaunchStatus(await this.native.invoke("launch_at_login_status", {}));
      } catch {
        status = null;
      }
    }
    this.patch({ status });
  }
  setEnabled(enabled) {
    return this.change("set_launch_at_login", { enabled, reason: this.reason() }, "launchUnavailable");
  }
  setStartMinimized(enabled) {
    return this.change("set_start_minimized", { enabled }, "startMinimizedUnavailable");
  }
  async change(command, args, control) {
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
  patch(change) {
    this.view.update((view) => ({ ...view, ...change }));
  }
}
function readDefaultMailStatus(reply) {
  if (typeof reply !== "object" || reply === null) {
    return { supported: false, isDefault: false };
  }
  const status = reply;
  return { supported: status.supported === true, isDefault: status.is_default === true };
}
class DefaultMail {
  constructor(native) {
    this.native = native;
    this.view = new Observable({
      status: { supported: false, isDefault: false },
      unavailable: null,
      busy: false,
      notice: null,
      error: null
    });
  }
  // Read when the settings page shows and each time the window regains focus there.
  async refresh() {
    if (this.native === null) {
      return;
    }
    try {
      const status = readDefaultMailStatus(await this.native.invoke("default_mail_app_status", {}));
      this.patch({ status, unavailable: null });
    } catch (error) {
      this.patch({
        status: { supported: false, isDefault: false },
        unavailable: isNotAvailable(error) ? failureText(error) : null
      });
    }
  }
  makeDefault() {
    return this.change("set_default_mail_app", "confirm-set");
  }
  giveUp() {
    return this.change("clear_default_mail_app", "confirm-clear");
  }
  async change(command, confirmation) {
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
  patch(change) {
    this.view.update((view) => ({ ...view, ...change }));
  }
}
export {
  DefaultMail,
  LaunchAtLogin,
  readDefaultMailStatus,
  readLaunchStatus
};
