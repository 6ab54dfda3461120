import { readStored, writeStored } from "./ports.js";
const LAST_BADGE_KEY = "quelt.badge.last";
function badgeValue(inboxUnread, badgePreferenceOn) {
  if (!badgePreferenceOn || !Number.isFinite(inboxUnread) || inboxUnread < 0) {
    return 0;
  }
  return Math.floor(inboxUnread);
}
function storedBadge(store) {
  const text = readStored(store, LAST_BADGE_KEY);
  if (text === null || !/^\d{1,10}$/.test(text)) {
    return 0;
  }
  const count = Number(text);
  return count <= 4294967295 ? count : 0;
}
class BadgeDrain {
  constructor(native, store, tooltip) {
    this.native = native;
    this.store = store;
    this.tooltip = tooltip;
    this.waiting = null;
    this.draining = null;
    this.lastSet = null;
  }
  // Replaces any value not yet sent and starts the drain when none runs.
  update(count) {
    if (this.native === null) {
      return;
    }
    this.waiting = count;
    this.lastSet = count;
    if (this.draining === null) {
      this.draining = this.drain().finally(() => {
        this.draining = null;
      });
    }
  }
  // Sends the last badge again (after a language change the tooltip text changes): the value
  // set in this page's life, else the stored one when above 0.
  resend(tooltip) {
    if (tooltip !== void 0) {
      this.tooltip = tooltip;
    }
    const count = this.lastSet ?? storedBadge(this.store);
    if (this.lastSet !== null || count > 0) {
      this.update(count);
    }
  }
  // Settles when no drain is running (for orderly tests and shutdown).
  async idle() {
    while (this.draining !== null) {
      await this.draining;
    }
  }
  async drain() {
    const native = this.native;
    while (this.waiting !== null) {
      const count = this.waiting;
      this.waiting = null;
      try {
        await native.invoke("set_unread_badge", { count });
        writeStored(this.store, LAST_BADGE_KEY, String(count));
      } catch {
      }
      try {
        await native.invoke("set_tray_tooltip", { tooltip: this.tooltip(count) });
      } catch {
      }
    }
  }
}
async function sendStoredBadge(native, store) {
  const count = storedBadge(store);
  if (native === null || count <= 0) {
    return;
  }
  try {
    await native.invoke("set_unread_badge", { count });
    writeStored(store, LAST_BADGE_KEY, String(count));
  } catch {
  }
}
export {
  BadgeDrain,
  badgeValue,
  sendStoredBadge,
  storedBadge
};
