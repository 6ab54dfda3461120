// The unread badge and tray tooltip. Updates can come faster than the shell answers, so one
// drain runs at a time and only the latest waiting value is sent.

import { readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

const LAST_BADGE_KEY = "quelt.badge.last";

// The badge value for an inbox: its unread count, or 0 while the badge preference is off.
export function badgeValue(inboxUnread: number, badgePreferenceOn: boolean): number {
  if (!badgePreferenceOn || !Number.isFinite(inboxUnread) || inboxUnread < 0) {
    return 0;
  }
  return Math.floor(inboxUnread);
}

// The last count the shell accepted; 0 when none is stored or the text is not a count.
export function storedBadge(store: KeyValueStore): number {
  const text = readStored(store, LAST_BADGE_KEY);
  if (text === null || !/^\d{1,10}$/.test(text)) {
    return 0;
  }
  const count = Number(text);
  return count <= 0xffffffff ? count : 0;
}

export class BadgeDrain {
  private waiting: number | null = null;
  private draining: Promise<void> | null = null;
  private lastSet: number | null = null;

  constructor(
    private readonly native: Native | null,
    private readonly store: KeyValueStore,
    private tooltip: (count: number) => string,
  ) {}

  // Replaces any value not yet sent and starts the drain when none runs.
  update(count: number): void {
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
  resend(tooltip?: (count: number) => string): void {
    if (tooltip !== undefined) {
      this.tooltip = tooltip;
    }
    const count = this.lastSet ?? storedBadge(this.store);
    if (this.lastSet !== null || count > 0) {
      this.update(count);
    }
  }

  // Settles when no drain is running (for orderly tests and shutdown).
  async idle(): Promise<void> {
    while (this.draining !== null) {
      await this.draining;
    }
  }

  private async drain(): Promise<void> {
    const native = this.native as Native;
    while (this.waiting !== null) {
      const count = this.waiting;
      this.waiting = null;
      try {
        await native.invoke("set_unread_badge", { count });
        writeStored(this.store, LAST_BADGE_KEY, String(count));
      } catch {
        // The badge stays as the shell has it; the next update tries again.
      }
      try {
        await native.invoke("set_tray_tooltip", { tooltip: this.tooltip(count) });
      } catch {
        // A tray without a tooltip is no loss worth telling the user about.
      }
    }
  }
}

// Start-up: the stored last count goes out again when above 0 (the tray starts without a badge).
export async function sendStoredBadge(native: Native | null, store: KeyValueStore): Promise<void> {
  const count = storedBadge(store);
  if (native === null || count <= 0) {
    return;
  }
  try {
    await native.invoke("set_unread_badge", { count });
    writeStored(store, LAST_BADGE_KEY, String(count));
  } catch {
    // Ignored: the next badge update sends it again.
  }
}
