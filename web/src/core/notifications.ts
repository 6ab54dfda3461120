// New-mail notifications: the user's preferences and quiet hours, the page's own sound, the
// permission check, and the native notification itself.

import { failureText, isMissingFeature, isNotAvailable } from "./failures.js";
import type { Translate } from "./i18n.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native, type Timers } from "./ports.js";

export type MailKind = "message" | "reply" | "reaction";

export interface NotificationPrefs {
  enabled: boolean;
  message: boolean;
  reply: boolean;
  reaction: boolean;
  sound: boolean;
  quietEnabled: boolean;
  // Minutes after midnight, local time.
  quietStart: number;
  quietEnd: number;
}

export const DEFAULT_PREFS: NotificationPrefs = {
  enabled: true,
  message: true,
  reply: true,
  reaction: true,
  sound: true,
  quietEnabled: false,
  quietStart: 22 * 60,
  quietEnd: 7 * 60,
};

const PREFS_KEY = "quelt.notify.prefs";
export const SOUND_INTERVAL_MS = 3000;

function minutesOfDay(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value < 1440 ? value : fallback;
}

export function readPrefs(store: KeyValueStore): NotificationPrefs {
  let stored: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(readStored(store, PREFS_KEY) ?? "{}");
    if (typeof value === "object" && value !== null) {
      stored = value as Record<string, unknown>;
    }
  } catch {
    // A damaged value counts as no value.
  }
  const flag = (name: keyof NotificationPrefs) =>
    typeof stored[name] === "boolean" ? (stored[name] as boolean) : (DEFAULT_PREFS[name] as boolean);
  return {
    enabled: flag("enabled"),
    message: flag("message"),
    reply: flag("reply"),
    reaction: flag("reaction"),
    sound: flag("sound"),
    quietEnabled: flag("quietEnabled"),
    quietStart: minutesOfDay(stored.quietStart, DEFAULT_PREFS.quietStart),
    quietEnd: minutesOfDay(stored.quietEnd, DEFAULT_PREFS.quietEnd),
  };
}

export function writePrefs(store: KeyValueStore, prefs: NotificationPrefs): void {
  writeStored(store, PREFS_KEY, JSON.stringify(prefs));
}

// Quiet hours run from start up to (not including) end and may cross midnight; equal start
// and end cover the whole day.
export function inQuietHours(prefs: NotificationPrefs, minute: number): boolean {
  if (!prefs.quietEnabled) {
    return false;
  }
  const { quietStart: start, quietEnd: end } = prefs;
  if (start === end) {
    return true;
  }
  return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}

export function kindAllowed(prefs: NotificationPrefs, kind: MailKind): boolean {
  return prefs.enabled && prefs[kind];
}

export type PagePermissionState = "granted" | "denied" | "default";

// The page's own notification interface (absent in some engines).
export interface PagePermission {
  state(): PagePermissionState | null;
  request(): Promise<PagePermissionState>;
}

export type PermissionAnswer = "granted" | "denied" | "no-facility" | "no-service";

// The page's permission decides when it is decided. While it is undecided the shell is asked;
// when the shell says no, the page asks the user (only when `ask`). A shell without a
// notification-permission facility has nothing to grant: its notifications are the program's
// own command, so the answer is "no-facility" and the notification goes out. The shell's
// facility grants whenever the desktop runs a notification service, so its "no" that the user
// does not overrule means there is none: "no-service".
export async function notificationPermission(
  native: Native,
  page: PagePermission,
  ask: boolean,
  log: Logger,
): Promise<PermissionAnswer> {
  const state = page.state();
  if (state === "granted" || state === "denied") {
    return state;
  }
  let granted: unknown;
  try {
    granted = await native.invoke("plugin:notification|is_permission_granted", {});
  } catch (error) {
    if (isMissingFeature(error)) {
      return "no-facility";
    }
    log("notification permission check failed", failureText(error));
    return "denied";
  }
  if (granted === true) {
    return "granted";
  }
  if (!ask) {
    return "no-service";
  }
  try {
    return (await page.request()) === "granted" ? "granted" : "no-service";
  } catch {
    return "no-service";
  }
}

export interface IncomingMail {
  kind: MailKind;
  title: string;
  body: string;
  emailId: string | null;
}

export type NotifyOutcome =
  | { result: "sent" }
  | { result: "suppressed" }
  | { result: "denied" }
  | { result: "no-service" }
  | { result: "outside" }
  | { result: "unavailable"; text: string }
  | { result: "failed"; text: string };

export interface NotifierDeps {
  native: Native | null;
  store: KeyValueStore;
  timers: Timers;
  page: PagePermission;
  lockdown: () => boolean;
  soundsMuted: () => boolean;
  playSound: () => void;
  // The local time of day in minutes, for quiet hours.
  minuteOfDay: () => number;
  t: () => Translate;
  log: Logger;
}

export class NewMailNotifier {
  private lastSoundAt = -Infinity;

  constructor(private readonly deps: NotifierDeps) {}

  prefs(): NotificationPrefs {
    return readPrefs(this.deps.store);
  }

  // New mail, replies and reactions; failures are only reported in the outcome.
  async notifyMail(mail: IncomingMail): Promise<NotifyOutcome> {
    const prefs = this.prefs();
    if (!kindAllowed(prefs, mail.kind) || inQuietHours(prefs, this.deps.minuteOfDay())) {
      return { result: "suppressed" };
    }
    if (prefs.sound) {
      this.sound();
    }
    return this.show(mail.title, mail.body, mail.emailId, true);
  }

  // A finished download while the window has no focus: only when already permitted.
  notifyDownload(fileName: string): Promise<NotifyOutcome> {
    return this.show(this.deps.t()("downloads.complete"), fileName, null, false);
  }

  // The settings page's test: asks for permission when needed and ignores the preferences.
  sendTest(): Promise<NotifyOutcome> {
    if (this.prefs().sound) {
      this.sound();
    }
    const t = this.deps.t();
    return this.show(t("notify.test.title"), t("notify.test.body"), null, true);
  }

  // The page's own sound, at most once every 3 s and never while incoming sounds are muted.
  sound(): boolean {
    const now = this.deps.timers.now();
    if (this.deps.soundsMuted() || now - this.lastSoundAt < SOUND_INTERVAL_MS) {
      return false;
    }
    this.lastSoundAt = now;
    try {
      this.deps.playSound();
    } catch {
      // A missing audio device is not worth a message.
    }
    return true;
  }

  private async show(title: string, body: string, emailId: string | null, ask: boolean): Promise<NotifyOutcome> {
    const native = this.deps.native;
    if (native === null) {
      return { result: "outside" };
    }
    const permission = await notificationPermission(native, this.deps.page, ask, this.deps.log);
    if (permission === "denied" || permission === "no-service") {
      return { result: permission };
    }
    const locked = this.deps.lockdown();
    try {
      await native.invoke("show_mail_notification", {
        title: locked ? this.deps.t()("notify.generic") : title,
        body: locked ? "" : body,
        emailId,
      });
      return { result: "sent" };
    } catch (error) {
      const text = failureText(error);
      return isNotAvailable(error) ? { result: "unavailable", text } : { result: "failed", text };
    }
  }
}
