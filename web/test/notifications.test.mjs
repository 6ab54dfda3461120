import assert from "node:assert/strict";
import { test } from "node:test";

import { translator } from "../src/core/i18n.js";
import {
  DEFAULT_PREFS,
  inQuietHours,
  kindAllowed,
  NewMailNotifier,
  notificationPermission,
  readPrefs,
  writePrefs,
} from "../src/core/notifications.js";
import { FakeNative, FakeStore, FakeTimers } from "./fakes.mjs";

const at = (h, m = 0) => h * 60 + m;

test("quiet hours", () => {
  const prefs = (start, end, quietEnabled = true) => ({ ...DEFAULT_PREFS, quietEnabled, quietStart: start, quietEnd: end });
  const cases = [
    [prefs(at(22), at(7)), at(23), true],
    [prefs(at(22), at(7)), at(3), true],
    [prefs(at(22), at(7)), at(7), false],
    [prefs(at(22), at(7)), at(21, 59), false],
    [prefs(at(22), at(7)), at(22), true],
    [prefs(at(9), at(17)), at(12), true],
    [prefs(at(9), at(17)), at(17), false],
    [prefs(at(9), at(17)), at(8), false],
    [prefs(at(8), at(8)), at(8), true],
    [prefs(at(8), at(8)), at(20), true],
    [prefs(0, 0), at(12), true],
    [prefs(at(22), at(7), false), at(23), false],
  ];
  for (const [p, minute, expected] of cases) {
    assert.equal(inQuietHours(p, minute), expected, `${p.quietStart}-${p.quietEnd} at ${minute}`);
  }
});

test("preferences: kinds, defaults and damaged storage", () => {
  assert.equal(kindAllowed({ ...DEFAULT_PREFS, reply: false }, "reply"), false);
  assert.equal(kindAllowed({ ...DEFAULT_PREFS, enabled: false }, "message"), false);
  assert.equal(kindAllowed(DEFAULT_PREFS, "reaction"), true);
  assert.deepEqual(readPrefs(new FakeStore({ "quelt.notify.prefs": "{oops" })), DEFAULT_PREFS);
  assert.deepEqual(
    readPrefs(new FakeStore({ "quelt.notify.prefs": JSON.stringify({ sound: "yes", quietStart: 2000, reply: false }) })),
    { ...DEFAULT_PREFS, reply: false },
  );
  const store = new FakeStore();
  writePrefs(store, { ...DEFAULT_PREFS, quietEnabled: true, quietStart: 60 });
  assert.equal(readPrefs(store).quietStart, 60);
});

const page = (state, answer = "granted") => {
  const asked = [];
  return {
    asked,
    state: () => state,
    request: async () => {
      asked.push(true);
      return answer;
    },
  };
};

test("the permission flow", async () => {
  const cases = [
    // page state, shell reply, ask, page answer → outcome, page asked
    ["granted", { reject: "unused" }, true, "granted", "granted", false],
    ["denied", true, true, "granted", "denied", false],
    ["default", true, true, "denied", "granted", false],
    [null, true, true, "denied", "granted", false],
    ["default", false, true, "granted", "granted", true],
    // The shell grants whenever a notification service runs: its "no" means there is none.
    ["default", false, true, "denied", "no-service", true],
    ["default", false, false, "granted", "no-service", false],
    ["default", { reject: "plugin notification not found" }, true, "denied", "no-facility", false],
    ["default", { reject: "Command plugin:notification|is_permission_granted not allowed by ACL" }, true, "denied", "no-facility", false],
    ["default", { reject: "dbus went away" }, true, "granted", "denied", false],
  ];
  for (const [state, reply, ask, answer, expected, asked] of cases) {
    const native = new FakeNative({ "plugin:notification|is_permission_granted": reply });
    const p = page(state, answer);
    const outcome = await notificationPermission(native, p, ask, () => undefined);
    assert.equal(outcome, expected, JSON.stringify([state, reply, ask, answer]));
    assert.equal(p.asked.length > 0, asked);
    assert.equal(native.calls.length, state === "granted" || state === "denied" ? 0 : 1);
  }
});

function notifier({ rules = {}, prefs = {}, lockdown = false, muted = false, minute = at(12), state = "granted" } = {}) {
  const native = new FakeNative(rules);
  const store = new FakeStore();
  writePrefs(store, { ...DEFAULT_PREFS, ...prefs });
  const timers = new FakeTimers();
  const sounds = [];
  const n = new NewMailNotifier({
    native,
    store,
    timers,
    page: page(state),
    lockdown: () => lockdown,
    soundsMuted: () => muted,
    playSound: () => sounds.push(timers.now()),
    minuteOfDay: () => minute,
    t: () => translator("en"),
    log: () => undefined,
  });
  return { native, timers, sounds, n };
}

const mail = { kind: "message", title: "Ann", body: "Lunch?", emailId: "abc" };

test("new mail is shown with its words and e-mail id, or suppressed by the preferences", async () => {
  const shown = notifier();
  assert.deepEqual(await shown.n.notifyMail(mail), { result: "sent" });
  assert.deepEqual(shown.native.argsOf("show_mail_notification"), [{ title: "Ann", body: "Lunch?", emailId: "abc" }]);

  for (const options of [
    { prefs: { enabled: false } },
    { prefs: { message: false } },
    { prefs: { quietEnabled: true, quietStart: at(11), quietEnd: at(13) } },
  ]) {
    const quiet = notifier(options);
    assert.deepEqual(await quiet.n.notifyMail(mail), { result: "suppressed" });
    assert.deepEqual([quiet.native.calls, quiet.sounds], [[], []], JSON.stringify(options));
  }
});

test("in lockdown mode notifications carry the generic title and no body", async () => {
  const { native, n } = notifier({ lockdown: true });
  await n.notifyMail(mail);
  await n.notifyDownload("secret-plan.pdf");
  assert.deepEqual(native.argsOf("show_mail_notification"), [
    { title: "New message", body: "", emailId: "abc" },
    { title: "New message", body: "", emailId: null },
  ]);
});

test("the sound plays at most once every 3 s, never while muted or switched off", async () => {
  const { timers, sounds, n } = notifier();
  await n.notifyMail(mail);
  timers.advance(2999);
  await n.notifyMail(mail);
  timers.advance(1);
  await n.notifyMail(mail);
  assert.equal(sounds.length, 2);

  const muted = notifier({ muted: true });
  await muted.n.notifyMail(mail);
  const off = notifier({ prefs: { sound: false } });
  await off.n.notifyMail(mail);
  assert.deepEqual([muted.sounds, off.sounds], [[], []]);
});

test("outcomes of the native call: not available, failed, denied, outside the shell", async () => {
  const missing = notifier({ rules: { show_mail_notification: { reject: "show_mail_notification is not available in this build" } } });
  assert.deepEqual(await missing.n.sendTest(), {
    result: "unavailable",
    text: "show_mail_notification is not available in this build",
  });
  assert.deepEqual(missing.native.argsOf("show_mail_notification"), [
    { title: "Quelt Mail", body: "Notifications work. New mail will appear like this.", emailId: null },
  ]);
  const failing = notifier({ rules: { show_mail_notification: { reject: "no daemon" } } });
  assert.deepEqual(await failing.n.notifyMail(mail), { result: "failed", text: "no daemon" });
  const denied = notifier({ state: "denied" });
  assert.deepEqual(await denied.n.sendTest(), { result: "denied" });
  assert.deepEqual(denied.native.calls, []);

  const outside = new NewMailNotifier({
    native: null,
    store: new FakeStore(),
    timers: new FakeTimers(),
    page: page("granted"),
    lockdown: () => false,
    soundsMuted: () => false,
    playSound: () => undefined,
    minuteOfDay: () => 0,
    t: () => translator("en"),
    log: () => undefined,
  });
  assert.deepEqual(await outside.sendTest(), { result: "outside" });
});

test("a download notification never asks for permission", async () => {
  const native = new FakeNative({ "plugin:notification|is_permission_granted": false });
  const asking = page("default");
  const n = new NewMailNotifier({
    native,
    store: new FakeStore(),
    timers: new FakeTimers(),
    page: asking,
    lockdown: () => false,
    soundsMuted: () => false,
    playSound: () => undefined,
    minuteOfDay: () => 0,
    t: () => translator("en"),
    log: () => undefined,
  });
  assert.deepEqual(await n.notifyDownload("a.pdf"), { result: "no-service" });
  assert.equal(asking.asked.length, 0);
  assert.deepEqual(native.argsOf("show_mail_notification"), []);
});
