import assert from "node:assert/strict";
import { test } from "node:test";

import { DOWNLOAD_MESSAGE_MS, Downloads, isDownloadId, readFinishedDownload } from "../src/core/downloads.js";
import { FakeNative, FakeTimers } from "./fakes.mjs";

const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

test("download ids are 36 characters of 0-9, a-f and -", () => {
  const cases = [
    [ID, true],
    ["-".repeat(36), true],
    [ID.toUpperCase(), false],
    [ID.slice(1), false],
    [`${ID}0`, false],
    [ID.replace("f", "g"), false],
    [` ${ID.slice(1)}`, false],
    [null, false],
    [36, false],
  ];
  for (const [id, expected] of cases) {
    assert.equal(isDownloadId(id), expected, String(id));
  }
});

test("finished-download payloads", () => {
  assert.deepEqual(readFinishedDownload({ id: ID, file_name: "a.pdf", can_open: true }), { id: ID, fileName: "a.pdf", canOpen: true });
  assert.deepEqual(readFinishedDownload({ id: ID, file_name: 3, can_open: "yes" }), { id: ID, fileName: "", canOpen: false });
  for (const payload of [null, "x", [], { id: "x", file_name: "a" }, { file_name: "a" }]) {
    assert.equal(readFinishedDownload(payload), null);
  }
});

function setup({ focus = true, rules = {} } = {}) {
  const timers = new FakeTimers();
  const native = new FakeNative(rules);
  const notified = [];
  const failed = [];
  const downloads = new Downloads({
    native,
    timers,
    hasFocus: () => focus,
    notify: (name) => notified.push(name),
    onActionFailed: (action, text) => failed.push([action, text]),
  });
  return { timers, native, notified, failed, downloads };
}

test("a finished download shows for 10 s and stays in the history", () => {
  const { timers, notified, downloads } = setup();
  assert.equal(downloads.finished({ id: "bad", file_name: "x" }), null);
  assert.deepEqual(downloads.showing.get(), []);
  downloads.finished({ id: ID, file_name: "report.pdf", can_open: true });
  downloads.failed();
  assert.equal(downloads.showing.get().length, 2);
  timers.advance(DOWNLOAD_MESSAGE_MS - 1);
  assert.equal(downloads.showing.get().length, 2);
  timers.advance(1);
  assert.deepEqual(downloads.showing.get(), []);
  assert.deepEqual(
    downloads.history.get().map((e) => e.download?.fileName ?? "failed"),
    ["failed", "report.pdf"],
  );
  assert.deepEqual(notified, [], "the window had the focus");
});

test("without focus a finished download also notifies; dismissing stops its timer", () => {
  const { timers, notified, downloads } = setup({ focus: false });
  const entry = downloads.finished({ id: ID, file_name: "a.zip", can_open: true });
  assert.deepEqual(notified, ["a.zip"]);
  downloads.dismiss(entry.key);
  assert.equal(timers.pendingCount(), 0);
  downloads.failed();
  assert.deepEqual(notified, ["a.zip"], "failures do not notify");
});

test("open and show in folder send the event's id; failures reach the page", async () => {
  const { native, failed, downloads } = setup({
    rules: { open_download: { reject: "file type cannot be opened from the app" }, reveal_download: null },
  });
  const entry = downloads.finished({ id: ID, file_name: "a.exe", can_open: false });
  await downloads.open(entry.download);
  await downloads.reveal(entry.download);
  assert.deepEqual(native.calls, [
    { command: "open_download", args: { id: ID } },
    { command: "reveal_download", args: { id: ID } },
  ]);
  assert.deepEqual(failed, [["open", "file type cannot be opened from the app"]]);
});
