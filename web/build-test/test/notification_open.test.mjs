import assert from "node:assert/strict";
import { test } from "node:test";

import { isEmailId, NotificationOpenInbox } from "../src/core/notification_open.js";
import { FakeNative, FakeStore } from "./fakes.mjs";

test("e-mail ids: 1 to 128 of A-Z, a-z, 0-9, _ and -", () => {
  const cases = [
    ["abc", true],
    ["A-z_09", true],
    ["x".repeat(128), true],
    ["x".repeat(129), false],
    ["", false],
    ["a b", false],
    ["a.b", false],
    ["é", false],
    ["a\n", false],
    [null, false],
    [12, false],
  ];
  for (const [id, expected] of cases) {
    assert.equal(isEmailId(id), expected, String(id));
  }
});

test("a taken id goes to the handler, or waits (the last one) without one", async () => {
  const native = new FakeNative({ take_pending_notification_open: "first" });
  const store = new FakeStore();
  const inbox = new NotificationOpenInbox(native, store);
  await inbox.activated();
  native.rules.take_pending_notification_open = "second";
  await inbox.activated();
  assert.equal(inbox.pending(), "second");

  const opened = [];
  native.rules.take_pending_notification_open = null;
  await inbox.setHandler((id) => opened.push(id));
  assert.deepEqual(opened, ["second"]);
  assert.equal(inbox.pending(), null);

  for (const reply of ["has space", "", 5, { reject: "boom" }, "ok_id"]) {
    native.rules.take_pending_notification_open = reply;
    await inbox.activated();
  }
  assert.deepEqual(opened, ["second", "ok_id"]);
});
