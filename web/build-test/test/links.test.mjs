import assert from "node:assert/strict";
import { test } from "node:test";

import { classifyActivatedLink, isServiceHost, LinkOpener, normalizeOutsideLink } from "../src/core/links.js";
import { FakeNative, FakeTimers } from "./fakes.mjs";

test("link-activated payloads: settings sections, dropped quelt links, outside links", () => {
  const cases = [
    ["quelt:settings", { kind: "settings", section: null }],
    ["quelt:settings/notifications", { kind: "settings", section: "notifications" }],
    ["QUELT:Settings/Notifications", { kind: "settings", section: "notifications" }],
    ["quelt:settings/a_b-9", { kind: "settings", section: "a_b-9" }],
    [`quelt:settings/${"a".repeat(32)}`, { kind: "settings", section: "a".repeat(32) }],
    [`quelt:settings/${"a".repeat(33)}`, { kind: "drop" }],
    ["quelt:settings/", { kind: "drop" }],
    ["quelt:settings/a/b", { kind: "drop" }],
    ["quelt:settings/a.b", { kind: "drop" }],
    ["quelt://settings", { kind: "drop" }],
    ["quelt:notification/open?id=1", { kind: "drop" }],
    ["quelt:", { kind: "drop" }],
    ["https://x.invalid/a", { kind: "outside", text: "https://x.invalid/a" }],
    ["mailto:a@x.invalid", { kind: "outside", text: "mailto:a@x.invalid" }],
    ["quel", { kind: "outside", text: "quel" }],
    [null, { kind: "drop" }],
    [{ url: "quelt:settings" }, { kind: "drop" }],
  ];
  for (const [payload, expected] of cases) {
    assert.deepEqual(classifyActivatedLink(payload), expected, String(payload));
  }
});

test("the link opener takes http, https and mailto only", () => {
  const cases = [
    ["https://x.invalid/path?q=1", "https://x.invalid/path?q=1"],
    ["HTTP://X.invalid", "http://x.invalid/"],
    ["//x.invalid/a", "https://x.invalid/a"],
    ["mailto:a@x.invalid", "mailto:a@x.invalid"],
    ["https://x.invalid/a b", "https://x.invalid/a%20b"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["quelt:settings", null],
    ["data:text/html,hi", null],
    ["/relative", null],
    ["", null],
    [42, null],
    ["http://", null],
  ];
  for (const [text, expected] of cases) {
    assert.equal(normalizeOutsideLink(text), expected, String(text));
  }
});

test("service hosts are the service's domains and their subdomains", () => {
  const cases = [
    ["quelt.invalid", true],
    ["mail.quelt.invalid", true],
    ["MAIL.Quelt.Invalid", true],
    ["quelt.invalid.", true],
    ["evilquelt.invalid", false],
    ["quelt.invalid.example", false],
    ["", false],
  ];
  for (const [host, expected] of cases) {
    assert.equal(isServiceHost(host), expected, host);
  }
});

function opener({ rules = {}, confirmAnswer = true, lockdown = false, wanted = true } = {}) {
  const native = new FakeNative(rules);
  const timers = new FakeTimers();
  const windows = [];
  const asked = [];
  const links = new LinkOpener({
    native,
    timers,
    openWindow: (url) => windows.push(url),
    lockdown: () => lockdown,
    confirmationWanted: () => wanted,
    confirm: async (url) => {
      asked.push(url);
      return confirmAnswer;
    },
  });
  return { native, timers, windows, asked, links };
}

test("outside links ask first, service links and app links do not", async () => {
  const { native, asked, links } = opener();
  assert.equal(await links.open("https://example.invalid/", "activated"), "opened");
  assert.equal(await links.open("https://mail.quelt.invalid/x", "message"), "opened");
  assert.equal(await links.open("https://pay.example.invalid/checkout", "app"), "opened");
  assert.deepEqual(asked, ["https://example.invalid/"]);
  assert.deepEqual(native.argsOf("open_external_url").map((a) => a.url), [
    "https://example.invalid/",
    "https://mail.quelt.invalid/x",
    "https://pay.example.invalid/checkout",
  ]);

  const off = opener({ wanted: false });
  assert.equal(await off.links.open("https://example.invalid/", "activated"), "opened");
  assert.deepEqual(off.asked, []);

  const cancelled = opener({ confirmAnswer: false });
  assert.equal(await cancelled.links.open("https://example.invalid/", "activated"), "cancelled");
  assert.deepEqual(cancelled.native.calls, []);
});

test("the same link within one second is dropped", async () => {
  const { native, timers, links } = opener({ wanted: false });
  assert.equal(await links.open("https://a.invalid/", "activated"), "opened");
  timers.advance(999);
  assert.equal(await links.open("https://a.invalid/", "activated"), "duplicate");
  assert.equal(await links.open("https://b.invalid/", "activated"), "opened");
  assert.equal(await links.open("https://a.invalid/", "activated"), "opened");
  timers.advance(1000);
  assert.equal(await links.open("https://a.invalid/", "activated"), "opened");
  assert.equal(native.argsOf("open_external_url").length, 4);
});

test("opening falls back to the shell's opener, then to a new window whose echo is dropped", async () => {
  const shell = opener({ wanted: false, rules: { open_external_url: { reject: "open_external_url is not available in this build" } } });
  assert.equal(await shell.links.open("https://a.invalid/", "activated"), "opened-by-shell");
  assert.deepEqual(shell.native.argsOf("plugin:shell|open"), [{ path: "https://a.invalid/" }]);

  const last = opener({
    rules: { open_external_url: { reject: "boom" }, "plugin:shell|open": { reject: "plugin shell not found" } },
  });
  const outcome = last.links.open("https://a.invalid/", "activated");
  // The user takes their time with the confirmation.
  last.timers.advance(5000);
  assert.equal(await outcome, "opened-in-window");
  assert.deepEqual(last.windows, ["https://a.invalid/"]);
  // The shell reports the new window's URL back at once: no second dialog, no loop.
  assert.equal(await last.links.open("https://a.invalid/", "activated"), "duplicate");
  assert.equal(last.asked.length, 1);
});

test("in lockdown mode links are not opened at all", async () => {
  const { native, asked, windows, links } = opener({ lockdown: true });
  assert.equal(await links.open("https://mail.quelt.invalid/", "activated"), "lockdown");
  assert.equal(await links.open("https://example.invalid/", "app"), "lockdown");
  assert.deepEqual([native.calls, asked, windows], [[], [], []]);
});

test("outside the shell links open in a new window", async () => {
  const windows = [];
  const links = new LinkOpener({
    native: null,
    timers: new FakeTimers(),
    openWindow: (url) => windows.push(url),
    lockdown: () => false,
    confirmationWanted: () => false,
    confirm: async () => true,
  });
  assert.equal(await links.open("https://a.invalid/", "message"), "opened-in-window");
  assert.equal(await links.open("ftp://a.invalid/", "message"), "dropped");
  assert.deepEqual(windows, ["https://a.invalid/"]);
});
