import assert from "node:assert/strict";
import { test } from "node:test";

import { CHECK_INTERVAL_MS, compareVersions, FIRST_CHECK_MS, readUpdate, Updater } from "../src/core/updates.js";
import { FakeNative, FakeStore, FakeTimers, settle } from "./fakes.mjs";

function updater({ rules = {}, store = new FakeStore(), sandboxedPackage = false, native } = {}) {
  const timers = new FakeTimers();
  const logged = [];
  const fake = native === undefined ? new FakeNative(rules) : native;
  const u = new Updater({
    native: fake,
    store,
    timers,
    sandboxedPackage,
    channel: (onMessage) => ({ channel: onMessage }),
    log: (message) => logged.push(message),
  });
  return { native: fake, timers, logged, u, store };
}

test("versions and check replies", () => {
  const cases = [
    ["1.4.85", "1.4.85", 0],
    ["1.4.86", "1.4.85", 1],
    ["1.10.0", "1.9.9", 1],
    ["v2.0", "1.99.99", 1],
    ["1.4", "1.4.0", 0],
    ["1.4.85-beta", "1.4.85", 0],
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
  }
  assert.deepEqual(readUpdate({ rid: 4, version: "1.5.0", body: "x" }), { rid: 4, version: "1.5.0" });
  for (const reply of [null, {}, { rid: "4", version: "1" }, { rid: 1, version: "" }]) {
    assert.equal(readUpdate(reply), null);
  }
});

test("the schedule: 8 s after start, then every 6 hours; an unserved updater is swallowed", async () => {
  const { native, timers, logged, u } = updater({ rules: { "plugin:updater|check": { reject: "plugin updater not found" } } });
  u.start();
  timers.advance(FIRST_CHECK_MS - 1);
  assert.equal(native.calls.length, 0);
  timers.advance(1);
  assert.equal(native.calls.length, 1);
  timers.advance(CHECK_INTERVAL_MS);
  timers.advance(CHECK_INTERVAL_MS);
  await settle();
  assert.deepEqual(native.commands(), ["plugin:updater|check", "plugin:updater|check", "plugin:updater|check"]);
  assert.deepEqual(logged, [], "nothing to tell anyone");
  assert.equal(u.offer.get(), null);
  assert.deepEqual(await u.check(), { result: "unavailable" });
  assert.equal(u.unavailable.get(), true, "the settings page can say so");
});

test("automatic checks stop when switched off; a sandboxed package never checks", async () => {
  const off = updater();
  off.u.setAutomatic(false);
  off.u.start();
  off.timers.advance(CHECK_INTERVAL_MS * 2);
  assert.deepEqual(off.native.calls, []);
  off.u.setAutomatic(true);
  off.timers.advance(FIRST_CHECK_MS);
  assert.equal(off.native.calls.length, 1);

  const boxed = updater({ sandboxedPackage: true });
  boxed.u.start();
  boxed.timers.advance(CHECK_INTERVAL_MS);
  assert.deepEqual(await boxed.u.check(), { result: "unavailable" });
  assert.deepEqual(boxed.native.calls, []);
  const outside = updater({ native: null });
  assert.deepEqual(await outside.u.check(), { result: "unavailable" });
});

test("offers, dismissal and the replaced update handle", async () => {
  const replies = [{ rid: 1, version: "1.5.0" }, { rid: 2, version: "1.5.1" }, null, { reject: "network down" }];
  const { native, u, store } = updater({ rules: { "plugin:updater|check": () => {
    const next = replies.shift();
    if (next && next.reject) throw next.reject;
    return next;
  } } });
  assert.equal((await u.check()).result, "offered");
  assert.equal((await u.check()).result, "offered");
  await settle();
  assert.deepEqual(native.argsOf("plugin:resources|close"), [{ rid: 1 }]);
  u.dismiss();
  assert.equal(store.get("quelt.updates.dismissed"), "1.5.1");
  assert.deepEqual(await u.check(), { result: "none" });
  assert.deepEqual(await u.check(), { result: "failed", text: "network down" });

  const again = updater({ store, rules: { "plugin:updater|check": { rid: 3, version: "1.5.1" } } });
  assert.deepEqual(await again.u.check(), { result: "none" }, "a dismissed version is not offered again");
});

test("installing downloads with a 30-minute limit, then restarts; a failure can be retried", async () => {
  let attempts = 0;
  const { native, u } = updater({
    rules: {
      "plugin:updater|check": { rid: 9, version: "2.0.0" },
      "plugin:updater|download_and_install": () => {
        attempts++;
        if (attempts === 1) throw "signature mismatch";
        return null;
      },
    },
  });
  await u.check();
  await assert.rejects(u.install(() => undefined), (e) => e === "signature mismatch");
  assert.equal(u.installing.get(), false);
  await u.install(() => undefined);
  const install = native.argsOf("plugin:updater|download_and_install")[1];
  assert.deepEqual([install.rid, install.timeout, typeof install.onEvent.channel], [9, 1800000, "function"]);
  assert.deepEqual(native.commands().slice(-1), ["plugin:process|restart"]);
});
