// Clicks on new-mail notifications: the shell keeps the clicked message's e-mail id until the
// mail view takes it; without an open handler the page keeps the last one.

import { readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

const EMAIL_ID = /^[A-Za-z0-9_-]{1,128}$/;
const PENDING_KEY = "quelt.notification.pending";

export function isEmailId(value: unknown): value is string {
  return typeof value === "string" && EMAIL_ID.test(value);
}

export type OpenHandler = (emailId: string) => void;

export class NotificationOpenInbox {
  private handler: OpenHandler | null = null;

  constructor(
    private readonly native: Native | null,
    private readonly store: KeyValueStore,
  ) {}

  get hasHandler(): boolean {
    return this.handler !== null;
  }

  async setHandler(handler: OpenHandler | null): Promise<void> {
    this.handler = handler;
    if (handler === null) {
      return;
    }
    const pending = readStored(this.store, PENDING_KEY);
    writeStored(this.store, PENDING_KEY, null);
    if (isEmailId(pending)) {
      handler(pending);
    }
    await this.take();
  }

  activated(): Promise<void> {
    return this.take();
  }

  pending(): string | null {
    const id = readStored(this.store, PENDING_KEY);
    return isEmailId(id) ? id : null;
  }

  async take(): Promise<void> {
    if (this.native === null) {
      return;
    }
    let reply: unknown;
    try {
      reply = await this.native.invoke("take_pending_notification_open", {});
    } catch {
      return;
    }
    if (!isEmailId(reply)) {
      return;
    }
    if (this.handler !== null) {
      this.handler(reply);
    } else {
      writeStored(this.store, PENDING_KEY, reply);
    }
  }
}
