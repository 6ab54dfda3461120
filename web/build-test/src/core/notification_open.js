import { readStored, writeStored } from "./ports.js";
const EMAIL_ID = /^[A-Za-z0-9_-]{1,128}$/;
const PENDING_KEY = "quelt.notification.pending";
function isEmailId(value) {
  return typeof value === "string" && EMAIL_ID.test(value);
}
class NotificationOpenInbox {
  constructor(native, store) {
    this.native = native;
    this.store = store;
    this.handler = null;
  }
  get hasHandler() {
    return this.handler !== null;
  }
  async setHandler(handler) {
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
  activated() {
    return this.take();
  }
  pending() {
    const id = readStored(this.store, PENDING_KEY);
    return isEmailId(id) ? id : null;
  }
  async take() {
    if (this.native === null) {
      return;
    }
    let reply;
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
export {
  NotificationOpenInbox,
  isEmailId
};
