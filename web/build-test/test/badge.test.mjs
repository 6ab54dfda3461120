import assert from "node:assert/strict";
import { test } from "node:test";

import { BadgeDrain, badgeValue, sendStoredBadge, storedBadge } from "../src/core/badge.js";
import { trayTooltip } from "../src/core/i18n.js";
import { FakeNative, FakeStore, settle } from "./fakes.mjs";

test("badge values and the stored count", () => {
  assert.equal(badgeValue(5, true), 5);
  assert.equal(badgeValue(5, false), 0);
  assert.equal(badgeValue(-1, true), 0);
  assert.equal(badgeValue(NaN, true), 0);
  for (const [text, expected] of [["3", 3], ["0", 0], ["-2", 0], ["x", 0], ["1.5", 0], ["99999999999", 0], [null, 0]]) {
    const store = new FakeStore(text === null ? {} : { "quelt.badge.last": text });
    assert.equal(storedBadge(store), expected, String(text));
  }
});

test("one drain at a time, and the latest waiting value wins", async () => {
  const native = new FakeNative();
  native.hold("set_unread_badge");
  const store = new FakeStore();
  const badge = new BadgeDrain(native, store, (count) => trayTooltip("en", count));
  // 1 goes out at once; 2 and 3 wait and are replaced by 4 before 1 is answered.
  badge.update(1);
  badge.update(2);
  await settle();
  badge.update(3);
  badge.update(4);
  assert.equal(native.pending("set_unread_badge").length, 1);
  native.release("set_unread_badge");
  await settle();
  native.release("set_unread_badge");
  await badge.idle();
  assert.deepEqual(
    native.calls.map((c) => [c.command, c.args]),
    [
      ["set_unread_badge", { count: 1 }],
      ["set_tray_tooltip", { tooltip: "Quelt Mail - 1 unread" }],
      ["set_unread_badge", { count: 4 }],
      ["set_tray_tooltip", { tooltip: "Quelt Mail - 4 unread" }],
    ],
  );
  assert.equal(store.get("quelt.badge.last"), "4");
});

test("a refused badge is not stored; the tooltip still goes out; 0 gives the bare name", async () => {
  const native = new FakeNative({ set_unread_badge: { reject: "no overlay" } });
  const store = new FakeStore({ "quelt.badge.last": "7" });
  const badge = new BadgeDrain(native, store, (count) => trayTooltip("en", count));
  badge.update(0);
  await badge.idle();
  assert.equal(store.get("quelt.badge.last"), "7");
  assert.deepEqual(native.argsOf("set_tray_tooltip"), [{ tooltip: "Quelt Mail" }]);
});

test("start-up sends the stored count only above 0; a resend uses the new tooltip", async () => {
  const quiet = new FakeNative();
  await sendStoredBadge(quiet, new FakeStore({ "quelt.badge.last": "0" }));
  assert.deepEqual(quiet.calls, []);

  const native = new FakeNative();
  const store = new FakeStore({ "quelt.badge.last": "3" });
  await sendStoredBadge(native, store);
  assert.deepEqual(native.calls, [{ command: "set_unread_badge", args: { count: 3 } }]);

  const badge = new BadgeDrain(native, store, (count) => trayTooltip("en", count));
  badge.resend((count) => trayTooltip("de", count));
  await badge.idle();
  assert.deepEqual(native.argsOf("set_tray_tooltip"), [{ tooltip: "Quelt Mail - 3 ungelesen" }]);

  const none = new FakeNative();
  new BadgeDrain(none, new FakeStore(), () => "").resend();
  await settle();
  assert.deepEqual(none.calls, [], "nothing was ever set");
});
