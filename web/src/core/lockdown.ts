// Lockdown mode of the signed-in accounts and what it changes in the shell: the window is
// protected from capture while any account is in lockdown, and switching it on clears the
// notifications already shown.

import { failureText } from "./failures.js";
import type { Logger, Native } from "./ports.js";

export class Lockdown {
  private readonly accounts = new Map<string, boolean>();

  constructor(
    private readonly native: Native | null,
    private readonly log: Logger,
  ) {}

  get on(): boolean {
    for (const locked of this.accounts.values()) {
      if (locked) {
        return true;
      }
    }
    return false;
  }

  // Start-up: the current state goes to the shell.
  sendCurrent(): Promise<void> {
    return this.protect(this.on);
  }

  async setAccount(accountId: string, locked: boolean): Promise<void> {
    const before = this.on;
    this.accounts.set(accountId, locked);
    await this.changed(before);
  }

  async removeAccount(accountId: string): Promise<void> {
    const before = this.on;
    this.accounts.delete(accountId);
    await this.changed(before);
  }

  private async changed(before: boolean): Promise<void> {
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

  private async protect(enabled: boolean): Promise<void> {
    try {
      await this.native?.invoke("set_content_protection", { enabled });
    } catch {
      // Not every desktop can hide a window from capture; nothing to tell the user here.
    }
  }

  private async clearNotifications(): Promise<void> {
    try {
      await this.native?.invoke("clear_mail_notifications", {});
    } catch (error) {
      this.log("clear_mail_notifications failed", failureText(error));
    }
  }
}
