// Close to tray, lockdown mode, the sandbox notice, the loader fallback, cache clean-up and the
// shell-open targets.
import assert from "node:assert/strict";
import { test } from "node:test";

import { cleanUpServiceWorkers, clearCachesAndReload } from "../src/core/caches.js";
import { sendStoredCloseToTray, setCloseToTray, storedCloseToTray } from "../src/core/close_to_tray.js";
import { LOADER_FALLBACK_MS, scheduleLoaderFallback } from "../src/core/loader_fallback.js";
import { Lockdown } from "../src/core/lockdown.js";
import { checkSandbox, dismissSandboxNotice, sandboxNoticeFor } from "../src/core/sandbox_notice.js";
import { NOTIFICATION_SETTINGS_URL, provisionUrl, shellOpen } from "../src/core/shell_open.js";
import { FakeNative, FakeStore, FakeTimers } from "./fakes.mjs";

test("close to tray: stored choice, sent at start, put back on failure", async () => {
  for (const [stored, expected] of [[undefined, true], ["true", true], ["false", false], ["junk", true]]) {
    const store = new FakeStore(stored === undefined ? {} : { "quelt.closeToTray": stored });
    assert.equal(storedCloseToTray(store), expected, String(stored));
    const native = new FakeNative();
    await sendStoredCloseToTray(native, store);
    assert.deepEqual(native.argsOf("set_close_to_tray"), [{ enabled: expected }]);
  }
  await sendStoredCloseToTray(new FakeNative({ set_close_to_tray: { reject: "x" } }), new FakeStore());

  const store = new FakeStore({ "quelt.closeToTray": "true" });
  await setCloseToTray(new FakeNative(), store, false);
  assert.equal(store.get("quelt.closeToTray"), "false");
  const refusing = new FakeNative({ set_close_to_tray: { reject: "lock poisoned" } });
  await assert.rejects(setCloseToTray(refusing, store, true), (e) => e === "lock poisoned");
  assert.equal(store.get("quelt.closeToTray"), "false", "the previous choice is back");
  const fresh = new FakeStore();
  await assert.rejects(setCloseToTray(refusing, fresh, false));
  assert.equal(fresh.get("quelt.closeToTray"), null, "an absent choice stays absent");
});

test("lockdown: capture protection follows any account; switching on clears notifications", async () => {
  const native = new FakeNative({ clear_mail_notifications: { reject: "no daemon" } });
  const logged = [];
  const lockdown = new Lockdown(native, (message) => logged.push(message));
  await lockdown.sendCurrent();
  await lockdown.setAccount("a", false);
  await lockdown.setAccount("a", true);
  await lockdown.setAccount("b", true);
  await lockdown.setAccount("a", false);
  await lockdown.removeAccount("b");
  assert.deepEqual(native.commands(), [
    "set_content_protection",
    "set_content_protection",
    "clear_mail_notifications",
    "set_content_protection",
  ]);
  assert.deepEqual(native.argsOf("set_content_protection"), [{ enabled: false }, { enabled: true }, { enabled: false }]);
  assert.deepEqual(logged, ["clear_mail_notifications failed"]);
  assert.equal(lockdown.on, false);
});

test("the sandbox notice shows only for an unexpected sandbox-off", async () => {
  const cases = [
    [{ enabled: true, reason: "platform_default", detail: null }, null],
    [{ enabled: false, reason: "forced_off", detail: null }, null],
    [{ enabled: false, reason: "disabled_by_environment", detail: "x" }, null],
    [{ enabled: false, reason: "unsupported_kernel", detail: "no user namespaces" }, { reason: "unsupported_kernel", detail: "no user namespaces" }],
    [{ enabled: false }, { reason: "", detail: null }],
    [{ enabled: "false" }, null],
    [null, null],
    ["off", null],
  ];
  for (const [reply, expected] of cases) {
    assert.deepEqual(sandboxNoticeFor(reply), expected, JSON.stringify(reply));
  }
  const store = new FakeStore();
  const native = new FakeNative({ webkit_sandbox_status: { enabled: false, reason: "x", detail: null } });
  assert.notEqual(await checkSandbox(native, store), null);
  dismissSandboxNotice(store);
  assert.equal(await checkSandbox(native, store), null);
  assert.equal(native.calls.length, 1, "not asked again once dismissed");
  assert.equal(await checkSandbox(new FakeNative({ webkit_sandbox_status: { reject: "x" } }), new FakeStore()), null);
});

test("the loader fallback appears after 10 s only while the loader is still there", () => {
  for (const [present, expected] of [[true, 1], [false, 0]]) {
    const timers = new FakeTimers();
    let offered = 0;
    scheduleLoaderFallback(timers, () => present, () => offered++);
    timers.advance(LOADER_FALLBACK_MS - 1);
    assert.equal(offered, 0);
    timers.advance(1);
    assert.equal(offered, expected);
  }
});

function workers(count) {
  const unregistered = [];
  return {
    unregistered,
    list: async () => Array.from({ length: count }, (_, i) => ({ unregister: async () => unregistered.push(i) })),
  };
}

function cacheNames(names) {
  const deleted = [];
  return { deleted, keys: async () => names, delete: async (name) => deleted.push(name) };
}

test("service workers are unregistered and caches deleted; a worker reloads once per session", async () => {
  const reloads = [];
  let first = true;
  const deps = (w, c) => ({
    workers: w,
    caches: c,
    keep: new Set(["kept"]),
    firstReloadThisSession: () => {
      const was = first;
      first = false;
      return was;
    },
    reload: () => reloads.push(true),
    log: () => undefined,
  });
  const w = workers(2);
  const c = cacheNames(["old", "kept"]);
  await cleanUpServiceWorkers(deps(w, c));
  assert.deepEqual([w.unregistered, c.deleted, reloads.length], [[0, 1], ["old"], 1]);
  await cleanUpServiceWorkers(deps(workers(1), cacheNames([])));
  assert.equal(reloads.length, 1, "only once per session");
  first = true;
  await cleanUpServiceWorkers(deps(workers(0), cacheNames([])));
  await cleanUpServiceWorkers(deps(null, null));
  assert.equal(reloads.length, 1, "no worker, no reload");

  const broken = { list: async () => Promise.reject(new Error("denied")) };
  let cleared = 0;
  const all = cacheNames(["a", "kept"]);
  await clearCachesAndReload(broken, all, () => cleared++);
  assert.deepEqual([all.deleted, cleared], [["a", "kept"], 1]);
});

test("shell-open targets: the notification settings and the bridge's provisioning with the device label", async () => {
  assert.equal(NOTIFICATION_SETTINGS_URL, "ms-settings:notifications");
  assert.equal(provisionUrl("Ann's laptop"), "quelt-mail://provision?label=Ann's%20laptop");
  assert.equal(provisionUrl("büro/1 & 2?#"), "quelt-mail://provision?label=b%C3%BCro%2F1%20%26%202%3F%23");
  const native = new FakeNative({ "plugin:shell|open": { reject: "this desktop has no notification settings to open" } });
  await assert.rejects(shellOpen(native, NOTIFICATION_SETTINGS_URL), (e) => e === "this desktop has no notification settings to open");
  assert.deepEqual(native.argsOf("plugin:shell|open"), [{ path: "ms-settings:notifications" }]);
  await assert.rejects(shellOpen(null, NOTIFICATION_SETTINGS_URL));
});
