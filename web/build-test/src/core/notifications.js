import { failureText, isMissingFeature, isNotAvailable } from "./failures.js";
import { readStored, writeStored } from "./ports.js";
const DEFAULT_PREFS = {
  enabled: true,
  message: true,
  reply: true,
  reaction: true,
  sound: true,
  quietEnabled: false,
  quietStart: 22 * 60,
  quietEnd: 7 * 60
};
const PREFS_KEY = "quelt.notify.prefs";
const SOUND_INTERVAL_MS = 3e3;
function minutesOfDay(value, fallback) {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value < 1440 ? value : fallback;
}
function readPrefs(store) {
  let stored = {};
  try {
    const value = JSON.parse(readStored(store, PREFS_KEY) ?? "{}");
    if (typeof value === "object" && value !== null) {
      stored = value;
    }
  } catch {
  }
  const flag = (name) => typeof stored[name] === "boolean" ? stored[name] : DEFAULT_PREFS[name];
  return {
    enabled: flag("enabled"),
    message: flag("message"),
    reply: flag("reply"),
    reaction: flag("reaction"),
    sound: flag("sound"),
    quietEnabled: flag("quietEnabled"),
    quietStart: minutesOfDay(stored.quietStart, DEFAULT_PREFS.quietStart),
    quietEnd: minutesOfDay(stored.quietEnd, DEFAULT_PREFS.quietEnd)
  };
}
function writePrefs(store, prefs) {
  writeStored(store, PREFS_KEY, JSON.stringify(prefs));
}
function inQuietHours(prefs, minute) {
  if (!prefs.quietEnabled) {
    return false;
  }
  const { quietStart: start, quietEnd: end } = prefs;
  if (start === end) {
    return true;
  }
  return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}
function kindAllowed(prefs, kind) {
  return prefs.enabled && prefs[kind];
}
async function notificationPermission(native, page, ask, log) {
  const state = page.state();
  if (state === "granted" || state === "denied") {
    return state;
  }
  let granted;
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
    return "denied";
  }
  try {
    return await page.request() === "granted" ? "granted" : "denied";
  } catch {
    return "denied";
  }
}
class NewMailNotifier {
  constructor(deps) {
    this.deps = deps;
    this.lastSoundAt = -Infinity;
  }
  prefs() {
    return readPrefs(this.deps.store);
  }
  // New mail, replies and reactions; failures are only reported in the outcome.
  async notifyMail(mail) {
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
  notifyDownload(fileName) {
    return this.show(this.deps.t()("downloads.complete"), fileName, null, false);
  }
  // The settings page's test: asks for permission when needed and ignores the preferences.
  sendTest() {
    if (this.prefs().sound) {
      this.sound();
    }
    const t = this.deps.t();
    return this.show(t("notify.test.title"), t("notify.test.body"), null, true);
  }
  // The page's own sound, at most once every 3 s and never while incoming sounds are muted.
  sound() {
    const now = this.deps.timers.now();
    if (this.deps.soundsMuted() || now - this.lastSoundAt < SOUND_INTERVAL_MS) {
      return false;
    }
    this.lastSoundAt = now;
    try {
      this.deps.playSound();
    } catch {
    }
    return true;
  }
  async show(title, body, emailId, ask) {
    const native = this.deps.native;
    if (native === null) {
      return { result: "outside" };
    }
    const permission = await notificationPermission(native, this.deps.page, ask, this.deps.log);
    if (permission === "denied") {
      return { result: "denied" };
    }
    const locked = this.deps.lockdown();
    try {
      await native.invoke("show_mail_notification", {
        title: locked ? this.deps.t()("notify.generic") : title,
        body: locked ? "" : body,
        emailId
      });
      return { result: "sent" };
    } catch (error) {
      const text = failureText(error);
      return isNotAvailable(error) ? { result: "unavailable", text } : { result: "failed", text };
    }
  }
}
export {
  DEFAULT_PREFS,
  NewMailNotifier,
  SOUND_INTERVAL_MS,
  inQuietHours,
  kindAllowed,
  notificationPermission,
  readPrefs,
  writePrefs
};
