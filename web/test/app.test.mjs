// The start-up sequence and the features as the application wires them.
import assert from "node:assert/strict";
import { test } from "node:test";

import { QueltApp } from "../src/core/app.js";
import { FakeNative, FakeStore, FakeTimers, refusingNative, settle } from "./fakes.mjs";

function hooks(overrides = {}) {
  const record = { windows: [], events: [], files: [], reloads: 0, themes: [], languages: [] };
  const value = {
    openWindow: (url) => record.windows.push(url),
    pagePermission: { state: () => "default", request: async () => "denied" },
    playSound: () => undefined,
    hasFocus: () => true,
    minuteOfDay: () => 720,
    systemLanguages: ["en-US"],
    workers: null,
    caches: null,
    firstReloadThisSession: () => true,
    reload: () => record.reloads++,
    fetchVersion: async () => ({ version: "1.4.85", build_id: "abc123", build_time: 1 }),
    raiseWindowEvent: (name, detail) => record.events.push([name, detail]),
    applyLanguage: (language) => record.languages.push(language),
    applyTheme: (theme) => record.themes.push(theme),
    sandboxedPackage: false,
    userAgent: "test agent",
    saveFile: (name, text) => record.files.push({ name, text }),
    mac: false,
    channel: () => null,
    ...overrides,
  };
  return { value, record };
}

function makeApp({ native = new FakeNative(), store = new FakeStore(), inside = true, hookOverrides } = {}) {
  const timers = new FakeTimers();
  const h = hooks(hookOverrides);
  const logged = [];
  const app = new QueltApp(
    { native, store, timers, random: () => 0.5, log: (message) => logged.push(message) },
    h.value,
    inside,
  );
  return { app, native, store, timers, record: h.record, logged };
}

test("start-up runs its steps in order", async () => {
  const native = new FakeNative({
    take_pending_mailto: ["mailto:ann@x.invalid?subject=Hello"],
    take_pending_notification_open: "msg_42",
    get_interface_zoom: 1.25,
  });
  const { app, record } = makeApp({ native, store: new FakeStore({ "quelt.badge.last": "3", "quelt.closeToTray": "false" }) });
  await app.start();
  await settle();
  const commands = native.commands();
  // Step 2, in this order.
  assert.deepEqual(commands.slice(0, 3), ["frontend_ready", "set_unread_badge", "set_content_protection"]);
  // Step 3, side by side.
  const step3 = new Set(commands.slice(3, 13));
  for (const expected of [
    "listen:quelt://link-activated",
    "listen:deep-link://new-url",
    "listen:quelt://mailto-activated",
    "listen:quelt://notification-activated",
    "get_interface_zoom",
    "set_close_to_tray",
    "hide_dock_on_close_supported",
  ]) {
    assert.ok(step3.has(expected), expected);
  }
  // Step 5: the language, then the badge again (with its tooltip); step 6: the mail view.
  const labels = commands.indexOf("set_tray_labels");
  assert.ok(labels > 3);
  assert.deepEqual(commands.slice(labels, labels + 2), ["set_tray_labels", "set_unread_badge"]);
  assert.ok(commands.indexOf("set_tray_tooltip") > labels);
  assert.ok(commands.indexOf("take_pending_mailto") > labels);
  assert.ok(commands.includes("webkit_sandbox_status"));
  assert.deepEqual(native.argsOf("set_tray_labels"), [
    {
      labels: {
        show: "Show Quelt Mail",
        quit: "Quit",
        troubleshooting: "If the window is blank",
        compat_on: "Restart in compatibility mode",
        compat_off: "Restart with hardware acceleration",
        display_reset: "Reset display cache and restart",
      },
    },
  ]);
  assert.deepEqual(native.argsOf("set_close_to_tray"), [{ enabled: false }]);
  assert.deepEqual(native.argsOf("set_content_protection"), [{ enabled: false }]);
  assert.deepEqual(native.argsOf("set_tray_tooltip"), [{ tooltip: "Quelt Mail - 3 unread" }]);
  assert.equal(commands.filter((c) => c === "frontend_ready").length, 1, "the boot script sends the other one");
  assert.equal(commands.filter((c) => c === "frontend_painted").length, 0);

  assert.equal(app.ready.get(), true);
  assert.equal(app.zoomLevel.get(), 1.25);
  assert.deepEqual(record.events, [], "the stored zoom is no change of zoom");
  assert.deepEqual(app.drafts.get().map((d) => d.draft.subject), ["Hello"]);
  assert.deepEqual(app.opens.get().map((o) => o.emailId), ["msg_42"]);
  assert.equal(app.version.own.get().buildId, "abc123");
});

test("every native failure is ignored and the page still comes up", async () => {
  const native = refusingNative();
  const { app } = makeApp({ native, store: new FakeStore({ "quelt.badge.last": "2" }) });
  await app.start();
  assert.equal(app.ready.get(), true);
  assert.equal(app.zoomLevel.get(), 1);
  assert.equal(app.sandboxNotice.get(), null);
  assert.ok(native.calls.length > 8);
  const throwing = new FakeNative(new Proxy({}, { get: () => () => { throw new Error("bridge exploded"); } }));
  const second = makeApp({ native: throwing });
  await second.app.start();
  assert.equal(second.app.ready.get(), true);
});

test("outside the shell no native path runs", async () => {
  const native = new FakeNative();
  const { app, record } = makeApp({ native, inside: false });
  await app.start();
  await app.setLanguage("de");
  await app.sendTestNotification();
  await app.zoomAction("in");
  app.setTheme("dark");
  assert.equal(await app.setCloseToTray(false), false);
  assert.equal(app.handleKey({ key: "=", code: "", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }), false);
  await app.openLink("https://example.invalid/", "app");
  await settle();
  assert.deepEqual(native.calls, []);
  assert.equal(app.native, null);
  assert.deepEqual(record.windows, ["https://example.invalid/"]);
  assert.equal(app.ready.get(), true);
});

test("events after start: settings links, outside links, mailto, notification clicks, downloads", async () => {
  const native = new FakeNative();
  const { app, record } = makeApp({ native });
  await app.start();

  native.emit("quelt://link-activated", "quelt:settings/notifications");
  await settle();
  assert.deepEqual(app.route.get(), { page: "settings", section: "notifications" });
  native.emit("quelt://link-activated", "quelt:settings/unknown-section");
  await settle();
  assert.deepEqual(app.route.get(), { page: "settings", section: "general" });
  native.emit("quelt://link-activated", "quelt:logout");
  await settle();
  assert.deepEqual(app.dialogs.get(), []);

  native.emit("quelt://link-activated", "https://example.invalid/x");
  await settle();
  const [dialog] = app.dialogs.get();
  assert.equal(dialog.detail, "https://example.invalid/x");
  dialog.resolve(true);
  await settle();
  assert.deepEqual(native.argsOf("open_external_url"), [{ url: "https://example.invalid/x" }]);
  assert.deepEqual(app.dialogs.get(), []);

  native.rules.take_pending_mailto = ["mailto:b@x.invalid"];
  native.emit("quelt://mailto-activated", null);
  await settle();
  assert.deepEqual(app.drafts.get().map((d) => d.draft.to), [["b@x.invalid"]]);
  assert.equal(app.route.get().page, "inbox", "a new draft brings the inbox forward");

  native.rules.take_pending_notification_open = "abc";
  native.emit("quelt://notification-activated", null);
  native.emit("quelt://download-finished", { id: "0f8fad5b-d9cb-469f-a165-70867728950e", file_name: "a.pdf", can_open: true });
  native.emit("quelt://download-failed", { file_name: "" });
  await settle();
  assert.deepEqual(app.opens.get().map((o) => o.emailId), ["abc"]);
  assert.equal(app.downloads.history.get().length, 2);

  native.emit("deep-link://new-url", [`quelt://oauth/callback?state=${"ab".repeat(32)}&error=denied`]);
  await settle();
  assert.deepEqual(record.events.filter(([name]) => name === "quelt-oauth-callback"), [], "unrecorded state");
});

test("changing the language sends the tray labels and the badge again", async () => {
  const native = new FakeNative();
  const { app, record } = makeApp({ native, store: new FakeStore({ "quelt.badge.last": "1" }) });
  await app.start();
  native.calls.length = 0;
  await app.setLanguage("de");
  await app.badge.idle();
  assert.deepEqual(native.commands(), ["set_tray_labels", "set_unread_badge", "set_tray_tooltip"]);
  assert.equal(native.argsOf("set_tray_labels")[0].labels.show, "Quelt Mail anzeigen");
  assert.deepEqual(native.argsOf("set_tray_tooltip"), [{ tooltip: "Quelt Mail - 1 ungelesen" }]);
  assert.equal(app.t.get()("nav.settings"), "Einstellungen");
  assert.deepEqual(record.languages.slice(-1), ["de"]);
  const again = makeApp({ store: app.env.store });
  assert.equal(again.app.language.get(), "de", "the choice is kept");
});

test("settings that change the program: close to tray, zoom keys, theme", async () => {
  const native = new FakeNative({
    set_close_to_tray: { reject: "lock poisoned" },
    set_interface_zoom: (args) => args.zoom,
    "plugin:window|set_theme": { reject: "Command plugin:window|set_theme not allowed by ACL" },
  });
  const { app, timers, logged, record } = makeApp({ native });
  await app.start();
  assert.equal(await app.setCloseToTray(false), false);
  assert.equal(app.closeToTray.get(), true, "switch put back");
  assert.equal(app.toasts.get().length, 1);
  timers.advance(8000);
  assert.deepEqual(app.toasts.get(), []);

  const ctrl = (key) => ({ key, code: "", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false });
  assert.equal(app.handleKey(ctrl("=")), true);
  assert.equal(app.handleKey(ctrl("=")), true);
  assert.equal(app.handleKey(ctrl("a")), false);
  await app.zoomAction("reset");
  assert.deepEqual(native.argsOf("set_interface_zoom"), [{ zoom: 1.1 }, { zoom: 1.25 }, { zoom: 1 }]);
  assert.deepEqual(
    record.events.filter(([name]) => name === "quelt:interface-zoom"),
    [["quelt:interface-zoom", 1.1], ["quelt:interface-zoom", 1.25], ["quelt:interface-zoom", 1]],
  );

  app.setTheme("light");
  await settle();
  assert.deepEqual(native.argsOf("plugin:window|set_theme"), [{ label: "main", value: "light" }]);
  assert.ok(logged.includes("window theme not set"));
});

test("the test notification reports honestly what happened", async () => {
  const native = new FakeNative({
    "plugin:notification|is_permission_granted": { reject: "plugin notification not found" },
    show_mail_notification: { reject: "show_mail_notification is not available in this build" },
    "plugin:updater|check": { reject: "plugin updater not found" },
  });
  const { app } = makeApp({ native });
  await app.start();
  await app.sendTestNotification();
  assert.deepEqual(app.testResult.get(), { tone: "info", text: "Notifications are not available in this build." });
  native.rules.show_mail_notification = null;
  await app.sendTestNotification();
  assert.deepEqual(app.testResult.get(), { tone: "success", text: "Test notification sent." });
  await app.checkForUpdates();
  assert.deepEqual(app.updateResult.get(), { tone: "info", text: "Updates are not available in this build." });
});

test("without a notification service the test says so", async () => {
  const native = new FakeNative({ "plugin:notification|is_permission_granted": false });
  const { app } = makeApp({ native });
  await app.start();
  await app.sendTestNotification();
  assert.deepEqual(app.testResult.get(), { tone: "error", text: "No notification service is running on this desktop." });
  assert.deepEqual(native.argsOf("show_mail_notification"), []);
});

test("diagnostics write the automatic-update switch as the About page shows it", async () => {
  const saved = async (native, inside, check) => {
    const { app, record } = makeApp({ native, inside });
    await app.start();
    if (check) await app.checkForUpdates();
    app.saveDiagnostics();
    return record.files[0].text.match(/^ {2}automatic updates: (.*)$/m)[1];
  };
  assert.equal(await saved(new FakeNative({ "plugin:updater|check": { reject: "plugin updater not found" } }), true, true), "unavailable");
  assert.equal(await saved(new FakeNative(), false, false), "unavailable");
  assert.equal(await saved(new FakeNative({ "plugin:updater|check": null }), true, true), "true");
});

test("diagnostics name failed commands, never their arguments", async () => {
  const native = new FakeNative({ open_external_url: { reject: "scheme not allowed" }, "plugin:shell|open": { reject: "outside the scope" } });
  const { app, record } = makeApp({ native });
  await app.start();
  app.setLinkConfirmation(false);
  await app.openLink("https://secret-token.invalid/?t=hunter2", "app");
  app.saveDiagnostics();
  const [file] = record.files;
  assert.match(file.name, /^quelt-mail-diagnostics-20250115-120000-[0-9a-f]{8}\.txt$/);
  assert.match(file.text, /open_external_url: scheme not allowed/);
  assert.match(file.text, /version: 1\.4\.85/);
  assert.doesNotMatch(file.text, /hunter2/);
});

test("the settings page reads the program's settings when it comes up, not on every section", async () => {
  const native = new FakeNative({ launch_at_login_status: { enabled: true, start_minimized: false, needs_install: false } });
  const { app } = makeApp({ native });
  await app.start();
  app.navigate("settings");
  app.navigate("settings", "mail");
  app.navigate("settings", "about");
  await settle();
  assert.equal(native.argsOf("default_mail_app_status").length, 1);
  assert.equal(native.argsOf("launch_at_login_status").length, 1);
  app.windowFocused();
  await settle();
  assert.equal(native.argsOf("default_mail_app_status").length, 2, "focus back on the settings page");
  app.navigate("inbox");
  app.windowFocused();
  await settle();
  assert.equal(native.argsOf("default_mail_app_status").length, 2);
  assert.deepEqual(app.launch.view.get().status, { enabled: true, startMinimized: false, needsInstall: false });
});

test("the app's own failure messages: a German sentence that says what helps, then the reference", async () => {
  const native = new FakeNative({
    open_download: { reject: "Operation not supported" },
    set_close_to_tray: { reject: "the state is poisoned" },
    "plugin:process|restart": { reject: "Command plugin:process|restart not allowed by ACL" },
  });
  const { app } = makeApp({ native, store: new FakeStore({ "quelt.language": "de" }) });
  app.downloads.finished({ id: "0b7c2a4e-5f1d-4c3b-9a8e-2d6f1e0c9b7a", file_name: "a.pdf", can_open: true });
  await app.downloads.open(app.downloads.history.get()[0].download);
  await app.setCloseToTray(false);
  await app.restartProgram();
  await settle();
  assert.deepEqual(
    app.toasts.get().filter((toast) => toast.tone === "error").map((toast) => toast.text),
    [
      "Keine App auf diesem Computer öffnet diese Art von Datei. Referenz: open:operation_not_supported",
      "Die Einstellung für den Infobereich konnte nicht angewendet werden. Versuchen Sie es erneut. Referenz: tray:the_state_is_poisoned",
      "Quelt Mail konnte sich nicht selbst neu starten. Schließen Sie es und öffnen Sie es wieder.",
    ],
  );
  assert.deepEqual(native.argsOf("plugin:process|restart"), [{}]);
});
