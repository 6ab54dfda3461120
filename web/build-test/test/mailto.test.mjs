import assert from "node:assert/strict";
import { test } from "node:test";

import { MAILTO_BUFFER_SIZE, MailtoInbox, parseMailto, percentDecode } from "../src/core/mailto.js";
import { FakeNative, FakeStore } from "./fakes.mjs";

const draft = (fields) => ({ to: [], cc: [], bcc: [], subject: "", body: "", ...fields });

test("the mailto parser turns links into drafts", () => {
  const many = Array.from({ length: 105 }, (_, i) => `u${i}@x.invalid`).join(",");
  const cases = [
    ["plain address", "mailto:ann@x.invalid", draft({ to: ["ann@x.invalid"] })],
    ["prefix in capitals", "MAILTO:ann@x.invalid", draft({ to: ["ann@x.invalid"] })],
    ["no address at all", "mailto:", draft({})],
    ["several addresses", "mailto:a@x.invalid,b@x.invalid", draft({ to: ["a@x.invalid", "b@x.invalid"] })],
    [
      "header fields",
      "mailto:a@x.invalid?cc=c@x.invalid&bcc=d@x.invalid&subject=Hi&body=Hello",
      draft({ to: ["a@x.invalid"], cc: ["c@x.invalid"], bcc: ["d@x.invalid"], subject: "Hi", body: "Hello" }),
    ],
    ["header names without letter case", "mailto:?SUBJECT=Hi&To=a@x.invalid", draft({ to: ["a@x.invalid"], subject: "Hi" })],
    ["to field adds to the path", "mailto:a@x.invalid?to=b@x.invalid", draft({ to: ["a@x.invalid", "b@x.invalid"] })],
    ["duplicates without letter case", "mailto:a@x.invalid,A@X.INVALID?to=a@x.invalid", draft({ to: ["a@x.invalid"] })],
    ["duplicates count per field", "mailto:a@x.invalid?cc=a@x.invalid", draft({ to: ["a@x.invalid"], cc: ["a@x.invalid"] })],
    ["invalid addresses dropped", "mailto:nobody,a@x.invalid,<b@x>,c d@x.invalid", draft({ to: ["a@x.invalid"] })],
    ["100 recipients per field", `mailto:${many}`, draft({ to: many.split(",").slice(0, 100) })],
    ["percent-decoded UTF-8", "mailto:?subject=caf%C3%A9%20%E2%9C%93", draft({ subject: "café ✓" })],
    ["plus is a plus", "mailto:?subject=1+1", draft({ subject: "1+1" })],
    ["encoded ampersand stays in the value", "mailto:?subject=a%26b%3Dc&body=x", draft({ subject: "a&b=c", body: "x" })],
    ["malformed escape stays as written", "mailto:?subject=100%&body=%zz", draft({ subject: "100%", body: "%zz" })],
    ["invalid UTF-8 becomes a replacement character", "mailto:?subject=%FFok", draft({ subject: "\ufffdok" })],
    ["first subject wins", "mailto:?subject=one&subject=two", draft({ subject: "one" })],
    ["control characters in the subject become spaces", "mailto:?subject=a%0D%0Ab%09c%7F", draft({ subject: "a  b c " })],
    ["bodies are joined by line feeds", "mailto:?body=one&body=two", draft({ body: "one\ntwo" })],
    ["line breaks of a body become line feeds", "mailto:?body=a%0D%0Ab%0Dc", draft({ body: "a\nb\nc" })],
    ["unknown fields are ignored", "mailto:?in-reply-to=%3Cx%3E&keywords=k", draft({})],
    ["markup stays text", "mailto:?subject=%3Cimg%20src%3Dx%3E", draft({ subject: "<img src=x>" })],
  ];
  for (const [name, text, expected] of cases) {
    assert.deepEqual(parseMailto(text), expected, name);
  }
});

test("the mailto parser refuses what is not a mailto link", () => {
  const cases = [
    ["other scheme", "https://x.invalid"],
    ["leading blank", " mailto:a@x.invalid"],
    ["not a text", 42],
    ["null", null],
    ["longer than 16,384 characters", `mailto:?body=${"a".repeat(16384)}`],
  ];
  for (const [name, text] of cases) {
    assert.equal(parseMailto(text), null, name);
  }
  const longest = `mailto:?body=${"a".repeat(16384 - 13)}`;
  assert.equal(longest.length, 16384);
  assert.equal(parseMailto(longest).body.length, 16384 - 13);
});

test("subjects and bodies are cut at their limits, by characters", () => {
  const subject = parseMailto(`mailto:?subject=${"😀".repeat(1000)}`).subject;
  assert.equal([...subject].length, 998);
  assert.equal(subject, "😀".repeat(998));
  const body = parseMailto(`mailto:?body=${"b".repeat(8000)}&body=${"c".repeat(8000)}`).body;
  assert.equal(body.length, 16001);
  // Escapes of characters outside the basic plane decode to one character each.
  const wide = parseMailto(`mailto:?body=${"%F0%9F%98%80".repeat(1364)}`).body;
  assert.equal([...wide].length, 1364);
});

test("percent decoding keeps stray escapes and decodes UTF-8 sequences", () => {
  assert.equal(percentDecode("a%20b"), "a b");
  assert.equal(percentDecode("%"), "%");
  assert.equal(percentDecode("%4"), "%4");
  assert.equal(percentDecode("%E2%82%AC"), "€");
  assert.equal(percentDecode("%E2%82"), "\ufffd");
  assert.equal(percentDecode("ü%C3%BC"), "üü");
});

test("without a handler, drafts wait in the page's storage, the newest 8", async () => {
  const links = Array.from({ length: 10 }, (_, i) => `mailto:u${i}@x.invalid`);
  const native = new FakeNative({ take_pending_mailto: links });
  const store = new FakeStore();
  const inbox = new MailtoInbox(native, store);
  await inbox.activated();
  const buffered = inbox.buffered();
  assert.equal(buffered.length, MAILTO_BUFFER_SIZE);
  assert.deepEqual(
    buffered.map((d) => d.to[0]),
    links.slice(2).map((l) => l.slice(7)),
  );

  // Registering flushes the buffer first, then asks the shell.
  native.rules.take_pending_mailto = ["mailto:late@x.invalid"];
  const seen = [];
  await inbox.setHandler((d) => seen.push(d.to[0]));
  assert.deepEqual(seen, [...links.slice(2).map((l) => l.slice(7)), "late@x.invalid"]);
  assert.deepEqual(inbox.buffered(), []);
  assert.equal(native.commands().filter((c) => c === "take_pending_mailto").length, 2);
});

test("with a handler, activations deliver at once; bad replies and failures change nothing", async () => {
  const native = new FakeNative({ take_pending_mailto: ["mailto:a@x.invalid", "https://not", 7] });
  const store = new FakeStore();
  const inbox = new MailtoInbox(native, store);
  const seen = [];
  await inbox.setHandler((d) => seen.push(d));
  assert.equal(seen.length, 1);

  for (const reply of [{ reject: "take failed" }, "mailto:a@x.invalid", null, { 0: "mailto:a@x.invalid" }]) {
    native.rules.take_pending_mailto = reply;
    await inbox.activated();
  }
  assert.equal(seen.length, 1);
  assert.deepEqual(inbox.buffered(), []);
});

test("a damaged stored buffer counts as empty, and storage failures do not throw", async () => {
  for (const stored of ["{", "42", JSON.stringify([{ to: "x" }, null])]) {
    const inbox = new MailtoInbox(null, new FakeStore({ "quelt.mailto.buffer": stored }));
    assert.deepEqual(inbox.buffered(), []);
  }
  const store = new FakeStore();
  store.failWrites = true;
  const inbox = new MailtoInbox(new FakeNative({ take_pending_mailto: ["mailto:a@x.invalid"] }), store);
  await inbox.activated();
  assert.deepEqual(inbox.buffered(), []);
});
