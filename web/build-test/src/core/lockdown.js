import { failureText } from "./failures.js";
class Lockdown {
  constructor(native, log) {
    this.native = native;
    this.log = log;
    this.accounts = /* @__PURE__ */ new Map();
  }
  get on() {
    for (const locked of this.accounts.values()) {
      if (locked) {
        return true;
      }
    }
    return false;
  }
  // Start-up: the current state goes to the shell.
  sendCurrent() {
    return this.protect(this.on);
  }
  async setAccount(accountId, locked) {
    const before = this.on;
    this.accounts.set(accountId, locked);
    await this.changed(before);
  }
  async removeAccount(accountId) {
    const before = this.on;
    this.accounts.delete(accountId);
    await this.changed(before);
  }
  async changed(before) {
    const after = this.on;
    if (after === before) {
      return;
    }
    const calls = [this.protect(after)];
    if (after) {
      calls.push(this.clearNotifications());
    }
    await Promise.all(calls);
  }
  async protect(enabled) {
    try {
      await this.native?.invoke("set_content_protection", { enabled });
    } catch {
    }
  }
  async clearNotifications() {
    try {
      await this.native?.invoke("clear_mail_notifications", {});
    } catch (error) {
      this.log("clear_mail_notifications failed", failureText(error));
    }
  }
}
export {
  Lockdown
};
