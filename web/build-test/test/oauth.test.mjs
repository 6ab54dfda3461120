import assert from "node:assert/strict";
import { test } from "node:test";

import { handleDeepLinks, OAUTH_STATE_LIFETIME_MS, OAuthStates, parseOAuthCallback, startOAuthImport } from "../src/core/oauth.js";
import { FakeStore, FakeTimers } from "./fakes.mjs";

const STATE = "ab".repeat(32);
const OTHER = "cd".repeat(32);

test("the OAuth callback validator", () => {
  const base = "quelt://oauth/callback";
  const cases = [
    ["code", `${base}?state=${STATE}&code=abc`, { state: STATE, error: null, code: "abc" }],
    ["error", `${base}?state=${STATE}&error=access_denied`, { state: STATE, error: "access_denied", code: null }],
    ["error wins over code", `${base}?code=x&state=${STATE}&error=denied`, { state: STATE, error: "denied", code: null }],
    ["odd error becomes unknown", `${base}?state=${STATE}&error=Access-Denied`, { state: STATE, error: "unknown", code: null }],
    ["long error becomes unknown", `${base}?state=${STATE}&error=${"a".repeat(65)}`, { state: STATE, error: "unknown", code: null }],
    ["empty error becomes unknown", `${base}?state=${STATE}&error=`, { state: STATE, error: "unknown", code: null }],
    ["longest code", `${base}?state=${STATE}&code=${"c".repeat(2048)}`, { state: STATE, error: null, code: "c".repeat(2048) }],
    ["code too long", `${base}?state=${STATE}&code=${"c".repeat(2049)}`, null],
    ["empty code", `${base}?state=${STATE}&code=`, null],
    ["neither code nor error", `${base}?state=${STATE}`, null],
    ["no state", `${base}?code=abc`, null],
    ["short state", `${base}?state=abc&code=abc`, null],
    ["state in capitals", `${base}?state=${STATE.toUpperCase()}&code=abc`, null],
    ["no question mark", `${base}#state=${STATE}&code=abc`, null],
    ["path goes on", `${base}/more?state=${STATE}&code=abc`, null],
    ["prefix only", `${base}x?state=${STATE}&code=abc`, null],
    ["other host", `quelt://evil/callback?state=${STATE}&code=abc`, null],
    ["scheme in capitals", `QUELT://oauth/callback?state=${STATE}&code=abc`, null],
    ["https", `https://oauth/callback?state=${STATE}&code=abc`, null],
    ["host with user info", `quelt://x@oauth/callback?state=${STATE}&code=abc`, null],
    ["not a text", 7, null],
  ];
  for (const [name, link, expected] of cases) {
    assert.deepEqual(parseOAuthCallback(link), expected, name);
  }
});

test("a state counts once and for 15 minutes", () => {
  const timers = new FakeTimers();
  const states = new OAuthStates(new FakeStore(), timers);
  assert.equal(states.record("nope"), false);
  assert.equal(states.record(STATE), true);
  assert.equal(states.record(OTHER), true);
  assert.equal(states.consume(STATE), true);
  assert.equal(states.consume(STATE), false, "used once");
  timers.advance(OAUTH_STATE_LIFETIME_MS);
  assert.equal(states.consume(OTHER), false, "expired");
  assert.equal(states.consume("ef".repeat(32)), false, "never recorded");
});

test("deep links: only a recorded state raises the callback event", async () => {
  const timers = new FakeTimers();
  const store = new FakeStore();
  const states = new OAuthStates(store, timers);
  states.record(STATE);
  states.record(OTHER);
  const raised = [];
  const completed = [];
  const deps = {
    states,
    complete: async (state, code) => {
      completed.push([state, code]);
      return { ok: true };
    },
    raise: (outcome) => raised.push(outcome),
  };
  await handleDeepLinks(
    [
      "https://elsewhere.invalid/",
      `quelt://oauth/callback?state=${"ef".repeat(32)}&code=x`,
      `quelt://oauth/callback?state=${STATE}&code=the-code`,
      `quelt://oauth/callback?state=${STATE}&code=again`,
      `quelt://oauth/callback?state=${OTHER}&error=access_denied`,
    ],
    deps,
  );
  assert.deepEqual(completed, [[STATE, "the-code"]]);
  assert.deepEqual(raised, [{ ok: true }, { ok: false, reason: "access_denied" }]);
  await handleDeepLinks("quelt://oauth/callback", deps);
  assert.equal(raised.length, 2);
  assert.equal(store.get("quelt.oauth.states"), null, "used states leave the storage");
});

test("an import starts only with a state in its address", async () => {
  const states = new OAuthStates(new FakeStore(), new FakeTimers());
  const opened = [];
  await startOAuthImport(`https://provider.invalid/auth?state=${STATE}&x=1`, states, async (url) => opened.push(url));
  assert.equal(opened.length, 1);
  assert.equal(states.consume(STATE), true);
  await assert.rejects(startOAuthImport("https://provider.invalid/auth?state=short", states, async () => undefined));
  await assert.rejects(startOAuthImport("not a url", states, async () => undefined));
});
