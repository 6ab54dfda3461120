import assert from "node:assert/strict";
import { test } from "node:test";

import { de } from "../src/core/i18n/de.js";
import { en } from "../src/core/i18n/en.js";
import { chooseLanguage, fill, trayLabels, trayTooltip, unreadText } from "../src/core/i18n.js";
import { FakeStore } from "./fakes.mjs";

test("every language has every text, with the same placeholders", () => {
  const placeholders = (text) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  assert.deepEqual(Object.keys(de).sort(), Object.keys(en).sort());
  for (const key of Object.keys(en)) {
    assert.deepEqual(placeholders(de[key]), placeholders(en[key]), key);
    assert.notEqual(de[key].trim(), "", key);
  }
});

test("the tray texts and the tooltip", () => {
  assert.deepEqual(Object.values(trayLabels("en")), [
    "Show Quelt Mail",
    "Quit",
    "If the window is blank",
    "Restart in compatibility mode",
    "Restart with hardware acceleration",
    "Reset display cache and restart",
  ]);
  assert.deepEqual(Object.keys(trayLabels("de")), ["show", "quit", "troubleshooting", "compat_on", "compat_off", "display_reset"]);
  assert.equal(trayTooltip("en", 0), "Quelt Mail");
  assert.equal(trayTooltip("en", 3), "Quelt Mail - 3 unread");
  assert.equal(trayTooltip("en", 1), "Quelt Mail - 1 unread");
  assert.equal(trayTooltip("de", 12), "Quelt Mail - 12 ungelesen");
  assert.equal(unreadText("de", 1), "1 ungelesen");
});

test("language choice: stored, then the system's, then English", () => {
  const cases = [
    [{ "quelt.language": "de" }, ["en-US"], "de"],
    [{ "quelt.language": "xx" }, ["de-AT", "en"], "de"],
    [{}, ["fr-FR", "en-GB"], "en"],
    [{}, ["fr"], "en"],
    [{}, [], "en"],
  ];
  for (const [stored, system, expected] of cases) {
    assert.equal(chooseLanguage(new FakeStore(stored), system), expected, JSON.stringify([stored, system]));
  }
  assert.equal(fill("{{a}} and {{b}}", { a: 1 }), "1 and {{b}}");
  assert.equal(fill("{{a}}", { a: "$&" }), "$&");
});
