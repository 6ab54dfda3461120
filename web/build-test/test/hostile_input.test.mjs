// Whatever the shell (or anything pretending to be it) sends, the rules neither throw nor let
// a value through that breaks their limits.
import assert from "node:assert/strict";
import { test } from "node:test";

import { readFinishedDownload } from "../src/core/downloads.js";
import { classifyActivatedLink, normalizeOutsideLink } from "../src/core/links.js";
import { MAX_BODY, MAX_RECIPIENTS, MAX_SUBJECT, parseMailto } from "../src/core/mailto.js";
import { isEmailId } from "../src/core/notification_open.js";
import { parseOAuthCallback } from "../src/core/oauth.js";
import { sandboxNoticeFor } from "../src/core/sandbox_notice.js";
import { sanitizeZoom } from "../src/core/zoom.js";
import { seededRandom } from "./fakes.mjs";

const PIECES = [
  "mailto:", "MAILTO:", "quelt:", "quelt://oauth/callback?", "settings", "/", "?", "&", "=", ",", "%", "%0", "%0A", "%00",
  "%C3", "%A9", "%FF", "%E2%80%AE", "subject=", "body=", "to=", "cc=", "bcc=", "state=", "code=", "error=", "a@b.invalid",
  "<script>", "\u0000", "\r\n", "\u202e", "😀", "\ud800", " ", "+", "#", "ab".repeat(32), "x".repeat(300),
];

function randomText(random) {
  let text = "";
  const count = Math.floor(random() * 12);
  for (let i = 0; i < count; i++) {
    text += PIECES[Math.floor(random() * PIECES.length)];
  }
  return text;
}

function randomValue(random) {
  const pick = Math.floor(random() * 8);
  switch (pick) {
    case 0: return null;
    case 1: return Math.floor(random() * 1e6) - 5e5;
    case 2: return [randomText(random), randomText(random)];
    case 3: return { id: randomText(random), file_name: randomText(random), can_open: random() < 0.5 };
    case 4: return { enabled: random() < 0.5 ? false : "false", reason: randomText(random), detail: randomText(random) };
    default: return randomText(random);
  }
}

test("thousands of random payloads through every parser", () => {
  const random = seededRandom(20250115);
  for (let i = 0; i < 5000; i++) {
    const value = randomValue(random);
    const draft = parseMailto(value);
    if (draft !== null) {
      assert.ok(draft.to.length <= MAX_RECIPIENTS && draft.cc.length <= MAX_RECIPIENTS && draft.bcc.length <= MAX_RECIPIENTS);
      assert.ok([...draft.subject].length <= MAX_SUBJECT && [...draft.body].length <= MAX_BODY);
      assert.doesNotMatch(draft.subject, /[\u0000-\u001f\u007f-\u009f]/);
      for (const address of [...draft.to, ...draft.cc, ...draft.bcc]) {
        assert.doesNotMatch(address, /[\s<>]/);
      }
    }
    const link = classifyActivatedLink(value);
    assert.ok(["settings", "drop", "outside"].includes(link.kind));
    if (link.kind === "settings" && link.section !== null) {
      assert.match(link.section, /^[a-z0-9_-]{1,32}$/);
    }
    const url = normalizeOutsideLink(value);
    if (url !== null) {
      assert.match(url, /^(https?:\/\/|mailto:)/);
    }
    const callback = parseOAuthCallback(value);
    if (callback !== null) {
      assert.match(callback.state, /^[0-9a-f]{64}$/);
      assert.ok((callback.error === null) !== (callback.code === null));
    }
    const download = readFinishedDownload(value);
    if (download !== null) {
      assert.match(download.id, /^[0-9a-f-]{36}$/);
    }
    if (isEmailId(value)) {
      assert.match(value, /^[A-Za-z0-9_-]{1,128}$/);
    }
    const notice = sandboxNoticeFor(value);
    if (notice !== null) {
      assert.equal(value.enabled, false);
    }
    const zoom = sanitizeZoom(value);
    assert.ok(zoom >= 0.8 && zoom <= 2);
  }
});

test("a huge mailto link is refused, a maximal one parsed", () => {
  assert.equal(parseMailto(`mailto:${"a".repeat(5_000_000)}`), null);
  const maximal = `mailto:?to=${"a@b.invalid,".repeat(1364)}`.slice(0, 16384);
  const draft = parseMailto(maximal);
  assert.equal(draft.to.length, 1, "duplicates collapse");
});
