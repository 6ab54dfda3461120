import assert from "node:assert/strict";
import { test } from "node:test";

import { DefaultMail, LaunchAtLogin, readDefaultMailStatus, readLaunchStatus } from "../src/core/desktop_settings.js";
import { FakeNative } from "./fakes.mjs";

test("launch-at-login replies", () => {
  const cases = [
    [{ enabled: true, start_minimized: false, needs_install: false }, { enabled: true, startMinimized: false, needsInstall: false }],
    [{ enabled: false, start_minimized: true, needs_install: "yes" }, { enabled: false, startMinimized: true, needsInstall: false }],
    [{ enabled: false, start_minimized: false, needs_install: true }, { enabled: false, startMinimized: false, needsInstall: true }],
    [{ enabled: 1, start_minimized: false }, null],
    [{ enabled: true }, null],
    [null, null],
    [[true, false, false], null],
  ];
  for (const [reply, expected] of cases) {
    assert.deepEqual(readLaunchStatus(reply), expected, JSON.stringify(reply));
  }
});

const STATUS = { enabled: false, start_minimized: false, needs_install: false };

test("launch at login: a missing body disables only its switch, other failures show and re-read", async () => {
  const native = new FakeNative({
    launch_at_login_status: STATUS,
    set_launch_at_login: { reject: "set_launch_at_login is not available in this build" },
    set_start_minimized: { enabled: false, start_minimized: true, needs_install: false },
  });
  const launch = new LaunchAtLogin(native, () => "Open Quelt Mail when you sign in so new mail arrives in the background.");
  await launch.refresh();
  await launch.setEnabled(true);
  assert.deepEqual(native.argsOf("set_launch_at_login"), [
    { enabled: true, reason: "Open Quelt Mail when you sign in so new mail arrives in the background." },
  ]);
  let view = launch.view.get();
  assert.equal(view.launchUnavailable, "set_launch_at_login is not available in this build");
  assert.equal(view.startMinimizedUnavailable, null);
  assert.equal(view.error, null);
  await launch.setStartMinimized(true);
  view = launch.view.get();
  assert.deepEqual(view.status, { enabled: false, startMinimized: true, needsInstall: false });

  native.rules.set_start_minimized = { reject: "Permission denied" };
  const before = native.argsOf("launch_at_login_status").length;
  await launch.setStartMinimized(false);
  view = launch.view.get();
  assert.equal(view.error, "Permission denied");
  assert.equal(native.argsOf("launch_at_login_status").length, before + 1, "a fresh status after a failure");
  assert.equal(view.busy, false);

  native.rules.launch_at_login_status = { enabled: "odd" };
  await launch.refresh();
  assert.equal(launch.view.get().status, null, "an unexpected shape is unsupported");
});

test("default mail app: status, applied, needs confirmation, missing body", async () => {
  assert.deepEqual(readDefaultMailStatus({ supported: true, is_default: 1 }), { supported: true, isDefault: false });
  assert.deepEqual(readDefaultMailStatus("x"), { supported: false, isDefault: false });

  const native = new FakeNative({
    default_mail_app_status: { supported: true, is_default: false },
    set_default_mail_app: "needs_confirmation",
    clear_default_mail_app: "applied",
  });
  const mail = new DefaultMail(native);
  await mail.refresh();
  await mail.makeDefault();
  assert.equal(mail.view.get().notice, "confirm-set");
  native.rules.set_default_mail_app = "something new";
  await mail.makeDefault();
  assert.equal(mail.view.get().notice, "applied", "anything else counts as applied");
  await mail.giveUp();
  assert.equal(mail.view.get().notice, "applied");
  assert.equal(native.argsOf("default_mail_app_status").length, 4, "read again after each change");

  native.rules.clear_default_mail_app = { reject: "access denied" };
  await mail.giveUp();
  assert.equal(mail.view.get().error, "access denied");

  const missing = new DefaultMail(new FakeNative({ default_mail_app_status: { reject: "default_mail_app_status is not available in this build" } }));
  await missing.refresh();
  assert.deepEqual(missing.view.get().status, { supported: false, isDefault: false });
  assert.equal(missing.view.get().unavailable, "default_mail_app_status is not available in this build");
});
