// The sign-in gate, device login, pairing, the app lock and the sign-out sequences, with the
// fake bridge in front of an in-process fake service.
import assert from "node:assert/strict";
import { test } from "node:test";

import { referenceLine, classifyKeysFailure } from "../src/core/device/login.js";
import { pollDelay } from "../src/core/device/pairing.js";
import { memoryKeyHolder } from "../src/core/device/passphrase.js";
import { DeviceSession } from "../src/core/device/session.js";
import { FakeStore, FakeTimers, settle } from "./fakes.mjs";
import { b64url, deviceNative, DEVICE_ID, FakeService, KEYS, makeVault, signingService, VAULT } from "./fake_service.mjs";

function session({ service = signingService(), rules = {}, store = new FakeStore(), native, keys = memoryKeyHolder() } = {}) {
  const timers = new FakeTimers();
  const bridge = native ?? deviceNative(service, rules);
  const logged = [];
  const copied = [];
  const s = new DeviceSession({
    env: { native: bridge, store, timers, random: () => 0.5, log: (m) => logged.push(m) },
    native: bridge,
    keys,
    lockdown: () => false,
    lowNetwork: () => false,
    pageSocket: null,
    copyFallback: async (text) => void copied.push(text),
    clearNotifications: async () => undefined,
    pinIterations: 1000,
  });
  return { s, native: bridge, service, store, timers, logged, copied };
}

// Lets promise chains run, including WebCrypto work that finishes on another thread.
async function flush(rounds = 4) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 1));
    await settle(6);
  }
}

// Retries `check` (an assertion) while promise chains and WebCrypto work settle, for at most
// `timeoutMs` of real time: how long WebCrypto takes follows the machine's load, not the fake
// clock, so a fixed number of rounds is not enough on a busy machine.
async function eventually(check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await flush(1);
  }
}

// Runs the clock forward in steps, letting promises settle in between.
async function run(timers, ms, step = 500) {
  for (let t = 0; t < ms; t += step) {
    timers.advance(step);
    await flush(2);
  }
}

test("a healthy device signs in: challenge, signature, login, tokens natively, passphrase sealed", async () => {
  const { s, native, service, store } = session();
  await s.start();
  await flush();
  assert.deepEqual(s.screen.get(), { screen: "signed_in", accountId: "acc1", email: "ann@quelt.invalid", deviceId: DEVICE_ID });
  assert.deepEqual(service.requests[0].json, { device_id: DEVICE_ID });
  assert.deepEqual(service.requests[1].json, { challenge_id: "ch1", signature: "sig" });
  assert.deepEqual(native.argsOf("device_sign_challenge"), [{ nonceB64: "bm9uY2U", signatureVersion: 2 }]);
  assert.deepEqual(native.argsOf("device_auth_store_set"), [
    { slot: "access_token", value: "AT1" },
    { slot: "csrf", value: "CS1" },
  ]);
  assert.deepEqual(native.argsOf("device_refresh_token_set"), [{ accountId: "acc1", value: "RT1" }]);
  assert.deepEqual(native.argsOf("device_get_stored_passphrase"), [{ deviceId: DEVICE_ID }]);
  // The set-up's login is the gate's: one login only.
  assert.equal(native.argsOf("device_sign_challenge").length, 1);
  assert.match(store.get(`quelt.session.passphrase.${DEVICE_ID}`), /^n1:[A-Za-z0-9_-]+$/);
  // No token or passphrase in the page's storage.
  const stored = JSON.stringify([...store.map]);
  for (const secret of ["AT1", "RT1", "CS1", "correct horse"]) assert.ok(!stored.includes(secret), secret);
  assert.deepEqual(JSON.parse(store.get("quelt.accounts")), [{ account_id: "acc1", device_id: DEVICE_ID, email: "ann@quelt.invalid", refresh_native: true }]);
});

test("gate outcomes pick the screen", async () => {
  const cases = [
    {
      name: "pin-locked passphrase: unlock screen",
      rules: { device_get_stored_passphrase: { reject: "passphrase_pin_locked: the app lock holds it" } },
      screen: "unlock",
    },
    { name: "no device id: pairing", rules: { device_get_pubkeys: { ...KEYS, device_id: null } }, screen: "pairing" },
    { name: "locked keys", rules: { device_get_pubkeys: { reject: "keychain_unavailable: the keyring is locked" } }, screen: "pairing", pairing: "locked_keys" },
    { name: "no secure storage", rules: { device_get_pubkeys: { reject: "keychain_store_failed: no keyring" } }, screen: "pairing", pairing: "no_secure_storage" },
    { name: "command missing", rules: { device_get_pubkeys: { reject: "device_get_pubkeys is not available in this build" } }, screen: "unsupported" },
    { name: "signing missing", rules: { device_sign_challenge: { reject: "device_sign_challenge is not available in this build" } }, screen: "unsupported" },
  ];
  for (const c of cases) {
    const { s, timers } = session({ rules: c.rules });
    const started = s.start();
    await run(timers, 4000);
    await started;
    assert.equal(s.screen.get().screen, c.screen, c.name);
    if (c.pairing) assert.equal(s.pairing.state.get().kind, c.pairing, c.name);
  }
});

test("try again on the locked-keys screen runs the sign-in gate: a paired device signs in, no new code", async () => {
  const rules = { device_get_pubkeys: { reject: "keychain_unavailable: the keyring is locked" } };
  const { s, native, service, timers } = session({ rules });
  const started = s.start();
  await run(timers, 4000);
  await started;
  assert.equal(s.pairing.state.get().kind, "locked_keys");
  // The keyring is unlocked, then the user presses "Try again".
  native.rules.device_get_pubkeys = KEYS;
  const retried = s.retryPairing();
  await run(timers, 4000);
  await retried;
  assert.deepEqual(s.screen.get(), { screen: "signed_in", accountId: "acc1", email: "ann@quelt.invalid", deviceId: DEVICE_ID });
  assert.deepEqual(service.paths().filter((p) => p.startsWith("POST /core/v1/auth/device/code")), []);
});

test("two rejected logins in a row forget the account and lead to pairing", async () => {
  const service = signingService({ "POST /core/v1/auth/device/login": { status: 401, json: {} } });
  const store = new FakeStore({ [`quelt.session.passphrase.${DEVICE_ID}`]: "n1:S0" });
  const { s, native, timers } = session({ service, store });
  const started = s.start();
  await run(timers, 4000);
  await started;
  assert.deepEqual(native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }]);
  assert.equal(s.screen.get().screen, "pairing");
  assert.equal(store.get(`quelt.session.passphrase.${DEVICE_ID}`), null);
  // The set-up's login, then two by the gate.
  assert.equal(service.paths().filter((p) => p === "POST /core/v1/auth/device/login").length, 3);
});

test("a device paired again after a rejection: its account record takes the new device id", async () => {
  const OLD_ID = "5d2e9f1a-7b3c-4e8d-a6f0-1c9b8e7d6a5f";
  let logins = 0;
  const service = signingService({
    // The old device is refused (the set-up's login and two by the gate), the new one is not.
    "POST /core/v1/auth/device/login": () =>
      ++logins <= 3
        ? { status: 401, json: {} }
        : { json: { account_id: "acc1", email: "ann@quelt.invalid", access_token: "AT2", refresh_token: "RT2", csrf_token: "CS2", vault: VAULT } },
    "POST /core/v1/auth/device/code": { json: { code: "ABCD-EFGH", expires_in: 600 } },
    "GET /core/v1/auth/device/code/status": { json: { status: "confirmed", device_id: DEVICE_ID, sealed_envelope: "ENV" } },
  });
  const store = new FakeStore({
    "quelt.accounts": JSON.stringify([{ account_id: "acc1", device_id: OLD_ID }]),
    "quelt.accounts.current": "acc1",
  });
  const { s, native, timers } = session({ service, store, rules: { device_get_pubkeys: { ...KEYS, device_id: null } } });
  const started = s.start();
  await run(timers, 4000);
  await started;
  assert.deepEqual(native.argsOf("device_forget_account"), [{ deviceId: OLD_ID }]);
  await run(timers, 4000);
  await eventually(() =>
    assert.deepEqual(s.screen.get(), { screen: "signed_in", accountId: "acc1", email: "ann@quelt.invalid", deviceId: DEVICE_ID }),
  );
  // The next start signs in with the new device, not the forgotten one.
  assert.deepEqual(
    JSON.parse(store.get("quelt.accounts")).map((a) => a.device_id),
    [DEVICE_ID],
  );
});

test("an unavailable service: three logins 1 s and 2 s apart, then retries after 10, 30, 60, 120, 120 s", async () => {
  let up = false;
  const service = signingService({
    "POST /core/v1/auth/device/challenge": () => (up ? { json: { challenge_id: "c", nonce: "bg" } } : { status: 503, json: {} }),
  });
  const { s, timers } = session({ service });
  const waits = [];
  s.screen.subscribe((screen) => screen.screen === "waiting" && waits.push(screen.retryAt - timers.now()));
  const started = s.start();
  await flush();
  const challenges = () => service.paths().filter((p) => p.endsWith("/challenge")).length;
  assert.equal(challenges(), 2);
  await run(timers, 999, 333);
  assert.equal(challenges(), 2);
  await run(timers, 2500);
  await started;
  assert.equal(challenges(), 4);
  assert.equal(s.screen.get().screen, "waiting");
  await run(timers, 10_000 + 30_000 + 60_000 + 120_000 + 120_000 + 5 * 3000);
  assert.deepEqual(waits.slice(0, 6), [10_000, 30_000, 60_000, 120_000, 120_000, 120_000]);
  // Each retry runs the gate's three logins again.
  assert.equal(challenges(), 4 + 5 * 3);
  up = true;
  await s.tryNow();
  await flush();
  assert.equal(s.screen.get().screen, "signed_in");
});

test("after an explicit sign-out the gate clears the session and shows pairing", async () => {
  const { s, native } = session({ store: new FakeStore({ "quelt.signedOut": "1" }) });
  await s.start();
  await settle();
  assert.ok(native.commands().includes("device_clear_session"));
  assert.ok(!native.commands().includes("device_sign_challenge"));
  assert.equal(s.screen.get().screen, "pairing");
});

test("pairing: code request, polling cadence, completion", async () => {
  let statusCalls = 0;
  let confirmAfter = Infinity;
  const service = signingService({
    "POST /core/v1/auth/device/code": { json: { code: "ABCD-EFGH", expires_in: 600 } },
    "GET /core/v1/auth/device/code/status": (request) => {
      statusCalls++;
      assert.equal(request.query.get("code"), "ABCDEFGH");
      return { json: statusCalls >= confirmAfter ? { status: "confirmed", device_id: DEVICE_ID, sealed_envelope: "ENV" } : { status: "pending" } };
    },
  });
  const { s, native, timers, store } = session({ service, rules: { device_get_pubkeys: { ...KEYS, device_id: null } } });
  await s.start();
  await flush();
  assert.deepEqual(s.pairing.state.get(), { phase: "code", code: "ABCD-EFGH", expiresAt: timers.now() + 600_000 });
  assert.deepEqual(service.requests.at(-1).json, {
    ed25519_pk: KEYS.ed25519_pk,
    mlkem_pk: KEYS.mlkem_pk,
    x25519_pk: KEYS.x25519_pk,
    machine_name: "test machine",
    envelope_versions: [1, 2],
  });
  assert.equal(s.pairing.remainingSeconds(), 600);
  // Polls at 3 s × 10, 5 s × 10, then 8 s.
  const times = [];
  const start = timers.now();
  const before = service.requests.length;
  for (let i = 0; i < 23; i++) {
    const target = statusCalls + 1;
    while (statusCalls < target) {
      timers.advance(1000);
      await settle(6);
    }
    times.push((timers.now() - start) / 1000);
  }
  assert.ok(service.requests.length > before);
  const gaps = times.map((t, i) => t - (i === 0 ? 0 : times[i - 1]));
  assert.deepEqual(gaps, [...Array(10).fill(3), ...Array(10).fill(5), 8, 8, 8]);
  assert.deepEqual([0, 9, 10, 19, 20, 50].map(pollDelay), [3000, 3000, 5000, 5000, 8000, 8000]);

  assert.ok(await s.pairing.copyCode());
  assert.deepEqual(native.argsOf("plugin:clipboard-manager|write_text"), [{ text: "ABCDEFGH" }]);

  confirmAfter = statusCalls + 1;
  await run(timers, 9000);
  // The vault opens through WebCrypto, off the fake clock.
  await eventually(() => assert.equal(s.pairing.state.get().phase, "done"));
  assert.deepEqual(native.argsOf("device_set_id"), [{ deviceId: DEVICE_ID }]);
  assert.deepEqual(native.argsOf("device_unseal_vault_envelope"), [{ envelopeB64: "ENV", deviceId: DEVICE_ID }]);
  assert.equal(s.pairing.state.get().phase, "done");
  assert.equal(s.screen.get().screen, "signed_in");
  assert.equal(JSON.parse(store.get("quelt.pairing.codes")).length, 0);
});

test("pairing reuses a stored code with at least 90 s left, else asks for a new one", async () => {
  for (const [left, reused] of [[90_000, true], [89_000, false]]) {
    const timers0 = new FakeTimers();
    const store = new FakeStore({
      "quelt.pairing.codes": JSON.stringify([{ code: "OLD-CODE", ed25519_pk: KEYS.ed25519_pk, expires_at: timers0.now() + left }]),
    });
    const service = signingService({ "POST /core/v1/auth/device/code": { json: { code: "NEW-CODE", expires_in: 600 } } });
    const { s } = session({ service, store, rules: { device_get_pubkeys: { ...KEYS, device_id: null } } });
    await s.start();
    await flush();
    assert.equal(s.pairing.state.get().code, reused ? "OLD-CODE" : "NEW-CODE", `left ${left}`);
    assert.equal(service.paths().includes("POST /core/v1/auth/device/code"), !reused);
  }
});

test("pairing: rate limit, expiry, and failures with their reference lines", async () => {
  const limited = session({
    service: signingService({ "POST /core/v1/auth/device/code": { status: 429, json: {} } }),
    rules: { device_get_pubkeys: { ...KEYS, device_id: null } },
  });
  await limited.s.start();
  await flush();
  assert.equal(limited.s.pairing.state.get().phase, "rate_limited");

  const expiring = session({
    service: signingService({
      "POST /core/v1/auth/device/code": { json: { code: "AAAA-BBBB", expires_in: 600 } },
      "GET /core/v1/auth/device/code/status": { json: { status: "expired" } },
    }),
    rules: { device_get_pubkeys: { ...KEYS, device_id: null } },
  });
  await expiring.s.start();
  await flush();
  await run(expiring.timers, 3000);
  assert.equal(expiring.s.pairing.state.get().phase, "expired");

  const failing = session({
    service: signingService({
      "POST /core/v1/auth/device/code": { json: { code: "AAAA-BBBB", expires_in: 600 } },
      "GET /core/v1/auth/device/code/status": { json: { status: "confirmed", device_id: DEVICE_ID, sealed_envelope: "ENV" } },
    }),
    rules: { device_get_pubkeys: { ...KEYS, device_id: null }, device_unseal_vault_envelope: { reject: "envelope open failed: bad tag" } },
  });
  await failing.s.start();
  await flush();
  await run(failing.timers, 3000);
  assert.deepEqual(failing.native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }]);
  const state = failing.s.pairing.state.get();
  assert.equal(state.phase, "error");
  assert.equal(state.reference, "complete:envelope_open_failed");

  assert.equal(referenceLine("keys", "keychain_unavailable: x"), "keys:keychain_unavailable");
  assert.equal(referenceLine("request", "???"), "request:unknown");
  assert.equal(referenceLine("pair", "A".repeat(60)), `pair:${"a".repeat(40)}`);
  assert.equal(classifyKeysFailure("keychain_unavailablex: y"), "generic");
});

test("pairing failures name their cause: a service that cannot be reached, one that refuses, a cancelled keyring prompt", async () => {
  const unpaired = { device_get_pubkeys: { ...KEYS, device_id: null } };
  const cases = [
    {
      name: "no answer from the service (the release build's unresolvable host)",
      rules: { ...unpaired, device_http_request: { reject: "error sending request for url (https://mail.quelt.invalid/api/core/v1/auth/device/code)" } },
      kind: "unreachable",
      reference: "request:error_sending_request_for_url_https",
    },
    {
      name: "the service answers with an error",
      service: signingService({ "POST /core/v1/auth/device/code": { status: 500, json: {} } }),
      rules: unpaired,
      kind: "service_error",
      reference: "request:http_500",
    },
    {
      name: "the keyring's creation prompt was cancelled",
      rules: {
        device_get_pubkeys: {
          reject: "keychain_store_failed: secure key storage is unavailable, so Quelt Mail cannot protect this device's keys: keyring set wrap: Couldn't access platform secure storage: the keyring could not be created. Turn on your system keychain, then try again.",
        },
      },
      kind: "keyring_not_created",
      reference: "keys:keychain_store_failed",
    },
  ];
  for (const c of cases) {
    const { s, timers } = session({ service: c.service, rules: c.rules });
    const started = s.start();
    await run(timers, 4000);
    await started;
    const state = s.pairing.state.get();
    assert.equal(state.phase, "error", c.name);
    assert.equal(state.kind, c.kind, c.name);
    assert.equal(state.reference, c.reference, c.name);
  }
});

test("app lock: a PIN record locks the passphrase, the unlock screen completes the login", async () => {
  const keys = memoryKeyHolder();
  const first = session({ keys });
  await first.s.start();
  await flush();
  assert.equal(await first.s.enableAppLock("12"), false);
  assert.ok(await first.s.enableAppLock("4711"));
  const [call] = first.native.argsOf("device_pin_seal_stored_passphrase");
  assert.equal(call.deviceId, DEVICE_ID);
  const record = JSON.parse(call.record);
  assert.deepEqual(Object.keys(record), ["v", "kdf", "iterations", "salt", "verifier"]);
  assert.ok(!call.record.includes("4711"));

  // Next page load: the native side reports the lock; the PIN opens the sealed session store.
  const second = session({
    store: first.store,
    keys,
    rules: { device_get_stored_passphrase: { reject: "passphrase_pin_locked" } },
  });
  // The sealed store of the first page is the native side's: share its seal handles.
  second.native.rules.device_open_local_secret = first.native.rules.device_open_local_secret;
  await second.s.start();
  await flush();
  assert.equal(second.s.screen.get().screen, "unlock");
  assert.equal(await second.s.unlock("0000"), false);
  assert.equal(second.s.screen.get().failed, true);
  assert.ok(await second.s.unlock("4711"));
  assert.equal(second.s.screen.get().screen, "signed_in");
  assert.equal(await second.s.disableAppLock("1234"), "wrong_pin");
  assert.equal(second.native.argsOf("device_pin_restore_stored_passphrase").length, 0);
  assert.equal(await second.s.disableAppLock("4711"), "done");
  assert.deepEqual(second.native.argsOf("device_pin_restore_stored_passphrase"), [{ deviceId: DEVICE_ID, passphraseB64: b64url("correct horse") }]);
  assert.equal(second.store.get(`quelt.appLock.${DEVICE_ID}`), null);
});

test("sign-out, removal and erase send their sequences", async () => {
  const one = session();
  await one.s.start();
  await flush();
  await one.s.signOut();
  await settle();
  const after = one.native.commands();
  assert.ok(after.includes("device_clear_session"));
  assert.ok(after.includes("device_auth_store_clear"));
  // The last account is gone, and its refresh token with it.
  assert.ok(after.includes("device_refresh_token_clear"));
  assert.equal(one.store.get("quelt.accounts"), "[]");
  assert.equal(one.store.get("quelt.signedOut"), "1");
  assert.equal(one.s.screen.get().screen, "pairing");

  // A refresh store that cannot be cleared is logged; the sign-out goes on.
  const stuck = session({ rules: { device_refresh_token_clear: { reject: "refresh store unreadable" } } });
  await stuck.s.start();
  await flush();
  await stuck.s.signOut();
  assert.equal(stuck.s.screen.get().screen, "pairing");
  assert.ok(stuck.native.commands().includes("device_clear_session"));
  assert.ok(stuck.logged.includes("could not clear the refresh tokens"));

  const two = session({
    store: new FakeStore({
      "quelt.accounts": JSON.stringify([
        { account_id: "other", device_id: "d-other" },
        { account_id: "acc1", device_id: DEVICE_ID },
      ]),
      "quelt.accounts.current": "acc1",
    }),
  });
  await two.s.start();
  await flush();
  await two.s.signOut();
  assert.deepEqual(two.native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }]);
  assert.ok(!two.native.commands().includes("device_clear_session"));
  assert.ok(!two.native.commands().includes("device_refresh_token_clear"));
  await two.s.removeAccount("other");
  assert.deepEqual(two.native.argsOf("device_forget_account").at(-1), { deviceId: "d-other" });
  assert.deepEqual(two.native.argsOf("device_refresh_token_remove"), [{ accountId: "other" }]);

  // A sign-out waits at most 2 s for the native side.
  const slow = session();
  await slow.s.start();
  await flush();
  slow.native.hold("device_clear_session");
  let done = false;
  slow.s.signOut().then(() => (done = true));
  await run(slow.timers, 1500);
  assert.equal(done, false);
  await run(slow.timers, 1000);
  assert.equal(done, true);

  const erase = session({ rules: { device_refresh_token_clear: { reject: "refresh store unreadable" } } });
  await erase.s.start();
  await flush();
  await assert.rejects(erase.s.erase(), (e) => e === "refresh store unreadable");
  const order = erase.native.commands().filter((c) => c === "device_refresh_token_clear" || c === "device_clear_identity");
  assert.deepEqual(order, ["device_refresh_token_clear", "device_clear_identity"]);
});

test("a session expiry keeps the pairing three times in ten minutes", async () => {
  const { s, native, timers } = session();
  await s.start();
  await flush();
  for (let i = 0; i < 3; i++) {
    await s.sessionExpired();
    await flush();
    timers.advance(60_000);
  }
  assert.ok(!native.commands().includes("device_clear_session"));
  await s.sessionExpired();
  await flush();
  assert.ok(native.commands().includes("device_clear_session"));
});

test("a 401 on an ordinary request signs in again once; the sign-in requests never recurse", async () => {
  let mailCalls = 0;
  const service = signingService({ "GET /mail/v1/list": () => ({ status: ++mailCalls === 1 ? 401 : 200, json: {} }) });
  const { s } = session({ service });
  await s.start();
  await flush();
  const logins = () => service.paths().filter((p) => p.endsWith("/device/login")).length;
  const before = logins();
  assert.equal((await s.api.request({ path: "/mail/v1/list" })).status, 200);
  assert.equal(logins(), before + 1);
  // Now the service refuses the device: the request answers 401 after one try.
  service.routes["POST /core/v1/auth/device/login"] = { status: 401, json: {} };
  service.routes["GET /mail/v1/list"] = { status: 401, json: {} };
  assert.equal((await s.api.request({ path: "/mail/v1/list" })).status, 401);
  assert.equal(logins(), before + 2);
});

// What the service was told to revoke, with the session it was told with.
const revokes = (service) =>
  service.requests.filter((r) => r.method === "POST" && r.path === "/core/v1/auth/device/revoke").map((r) => ({ ...r.json, authorization: r.headers.authorization }));

// A paired device on the pairing screen that the service confirms at the first poll.
function confirmingService(login) {
  return signingService({
    "POST /core/v1/auth/device/code": { json: { code: "ABCD-EFGH", expires_in: 600 } },
    "GET /core/v1/auth/device/code/status": { json: { status: "confirmed", device_id: DEVICE_ID, sealed_envelope: "ENV" } },
    "POST /core/v1/auth/device/login": { json: { account_id: "acc1", email: "ann@quelt.invalid", access_token: "AT1", csrf_token: "CS1", ...login } },
  });
}

test("pairing counts only when the passphrase opens the account's vault; otherwise it is undone", async () => {
  const cases = [
    { name: "the vault opens", vault: VAULT, phase: "done" },
    { name: "a vault of another passphrase", vault: await makeVault("another passphrase"), phase: "error", reference: "complete:vault_locked" },
    { name: "no vault", vault: null, phase: "error", reference: "complete:vault_unreadable" },
    { name: "a damaged vault", vault: { ...VAULT, ciphertext: VAULT.ciphertext.slice(0, -4) + "AAAA" }, phase: "error", reference: "complete:vault_locked" },
    { name: "a vault of an unknown form", vault: { ...VAULT, kdf: "argon2" }, phase: "error", reference: "complete:vault_unreadable" },
  ];
  for (const c of cases) {
    const service = confirmingService({ vault: c.vault, refresh_token: "RT1" });
    const { s, native, timers, store } = session({
      service,
      rules: { device_get_pubkeys: { ...KEYS, device_id: null } },
    });
    await s.start();
    await flush();
    await run(timers, 3000);
    await eventually(() => assert.equal(s.pairing.state.get().phase, c.phase, c.name));
    const state = s.pairing.state.get();
    if (c.phase === "done") {
      assert.equal(s.screen.get().screen, "signed_in", c.name);
      assert.equal(native.argsOf("device_forget_account").length, 0, c.name);
    } else {
      assert.equal(state.reference, c.reference, c.name);
      assert.deepEqual(native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }], c.name);
      // The service confirmed the device: it is revoked with the pairing's own session.
      assert.deepEqual(revokes(service), [{ device_id: DEVICE_ID, authorization: "Bearer AT1" }], c.name);
      // The login of the failed pairing leaves no session: tokens, refresh token, account record.
      assert.ok(native.commands().includes("device_auth_store_clear"), c.name);
      assert.deepEqual(native.argsOf("device_refresh_token_remove"), [{ accountId: "acc1" }], c.name);
      assert.equal(store.get("quelt.accounts"), "[]", c.name);
      assert.equal(s.screen.get().screen, "pairing", c.name);
    }
  }
});

test("a failed pairing revokes its device only with a session of its own, and a refused revoke does not stop the undo", async () => {
  const other = await makeVault("another passphrase");
  const cases = [
    { name: "revoked", revoke: { status: 200, json: {} }, vault: other, revoked: true },
    { name: "the service refuses the revoke", revoke: { status: 500, json: {} }, vault: other, revoked: true },
    { name: "the service cannot be reached", revoke: { reject: "error sending request for url (https://mail.quelt.invalid/api)" }, vault: other, revoked: true },
    // No login, so no session: nothing to revoke with.
    { name: "the envelope does not open", revoke: { status: 200, json: {} }, vault: VAULT, rules: { device_unseal_vault_envelope: { reject: "decrypt: Error" } }, revoked: false },
    // The login signed in, then the stored passphrase is not there: the session still came with it.
    { name: "no stored passphrase after the login", revoke: { status: 200, json: {} }, vault: VAULT, rules: { device_get_stored_passphrase: null }, revoked: true },
  ];
  for (const c of cases) {
    const service = confirmingService({ vault: c.vault });
    service.routes["POST /core/v1/auth/device/revoke"] = c.revoke;
    const { s, native, timers, store } = session({ service, rules: { device_get_pubkeys: { ...KEYS, device_id: null }, ...c.rules } });
    await s.start();
    await flush();
    await run(timers, 3000);
    await eventually(() => assert.equal(s.pairing.state.get().phase, "error", c.name));
    assert.deepEqual(revokes(service), c.revoked ? [{ device_id: DEVICE_ID, authorization: "Bearer AT1" }] : [], c.name);
    // The undo goes on: forgotten natively, the session cleared, the account record gone.
    assert.deepEqual(native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }], c.name);
    if (c.revoked) {
      const order = native.commands().filter((x) => x === "device_forget_account" || x === "device_auth_store_clear");
      assert.deepEqual(order, ["device_forget_account", "device_auth_store_clear"], c.name);
    }
    assert.equal(store.get("quelt.accounts") ?? "[]", "[]", c.name);
    assert.equal(s.screen.get().screen, "pairing", c.name);
  }
});

test("app lock: the PIN rule, a failing native lock, and the unlock screen that cannot finish", async () => {
  const refused = session({ rules: { device_pin_seal_stored_passphrase: false } });
  await refused.s.start();
  await flush();
  assert.equal(await refused.s.enableAppLock("12345"), false);
  assert.equal(refused.s.appLockOn(), false);
  const throwing = session({ rules: { device_pin_seal_stored_passphrase: { reject: "passphrase_pin_locked" } } });
  await throwing.s.start();
  await flush();
  assert.equal(await throwing.s.enableAppLock("12345"), false);
  assert.equal(throwing.s.appLockOn(), false);

  // The native side says PIN-locked, but the page lacks its record, its sealed passphrase, or a
  // sealed passphrase that still opens: no PIN can finish, and the way out is pairing again.
  const base = session();
  await base.s.start();
  await flush();
  assert.ok(await base.s.enableAppLock("4711"));
  const record = base.store.get(`quelt.appLock.${DEVICE_ID}`);
  const sealed = base.store.get(`quelt.session.passphrase.${DEVICE_ID}`);
  const cases = [
    { name: "no PIN record", entries: { [`quelt.session.passphrase.${DEVICE_ID}`]: sealed }, stuckAtOnce: true },
    { name: "no sealed passphrase", entries: { [`quelt.appLock.${DEVICE_ID}`]: record }, stuckAtOnce: true },
    { name: "a sealed passphrase that does not open", entries: { [`quelt.appLock.${DEVICE_ID}`]: record, [`quelt.session.passphrase.${DEVICE_ID}`]: sealed }, stuckAtOnce: false },
  ];
  for (const c of cases) {
    const store = new FakeStore({
      "quelt.accounts": JSON.stringify([{ account_id: "acc1", device_id: DEVICE_ID }]),
      "quelt.accounts.current": "acc1",
      ...c.entries,
    });
    const page = session({ store, rules: { device_get_stored_passphrase: { reject: "passphrase_pin_locked" } } });
    await page.s.start();
    await flush();
    assert.equal(page.s.screen.get().screen, "unlock", c.name);
    assert.equal(page.s.screen.get().stuck, c.stuckAtOnce, c.name);
    if (!c.stuckAtOnce) {
      // The right PIN, then nothing to open with it.
      assert.equal(await page.s.unlock("4711"), false, c.name);
      assert.equal(page.s.screen.get().stuck, true, c.name);
    }
    assert.equal(await page.s.unlock("4711"), false, c.name);
    await page.s.forgetAndPair();
    assert.deepEqual(page.native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }], c.name);
    assert.equal(page.s.screen.get().screen, "pairing", c.name);
    assert.deepEqual(JSON.parse(store.get("quelt.accounts")).map((a) => a.device_id), [null], c.name);
    assert.equal(store.get(`quelt.appLock.${DEVICE_ID}`), null, c.name);
    assert.equal(store.get(`quelt.session.passphrase.${DEVICE_ID}`), null, c.name);
  }
});

test("removing the current account: the service is told, then forget and refresh removal in order", async () => {
  const order = (native) =>
    native.commands().filter((c) => ["device_forget_account", "device_refresh_token_remove", "device_auth_store_clear", "device_clear_session"].includes(c));
  for (const revoke of [{ status: 204 }, { status: 500, json: {} }, { reject: "connection refused" }]) {
    const { s, native, service, store } = session({ service: signingService({ "POST /core/v1/auth/device/revoke": revoke }) });
    await s.start();
    await flush();
    native.calls.length = 0;
    await s.removeAccount("acc1");
    await flush();
    const revokes = service.requests.filter((r) => r.path === "/core/v1/auth/device/revoke");
    assert.deepEqual(revokes.map((r) => r.json), [{ device_id: DEVICE_ID }]);
    assert.equal(revokes[0].headers.authorization, "Bearer AT1");
    assert.deepEqual(order(native), ["device_forget_account", "device_refresh_token_remove", "device_auth_store_clear"], JSON.stringify(revoke));
    assert.deepEqual(native.argsOf("device_refresh_token_remove"), [{ accountId: "acc1" }]);
    assert.equal(store.get("quelt.accounts"), "[]");
    assert.equal(store.get(`quelt.session.passphrase.${DEVICE_ID}`), null);
    assert.equal(s.screen.get().screen, "pairing");
    assert.equal(s.sync.status.get().state, "stopped");
  }

  // With another account left, the gate signs in with that one.
  const store = new FakeStore({
    "quelt.accounts": JSON.stringify([
      { account_id: "acc1", device_id: DEVICE_ID },
      { account_id: "other", device_id: "d-other" },
    ]),
    "quelt.accounts.current": "acc1",
  });
  const two = session({ store });
  await two.s.start();
  await flush();
  two.service.routes["POST /core/v1/auth/device/login"] = {
    json: { account_id: "other", email: "bo@quelt.invalid", access_token: "AT2", csrf_token: "CS2", vault: VAULT },
  };
  await two.s.removeAccount("acc1");
  await flush();
  assert.deepEqual(two.native.argsOf("device_forget_account"), [{ deviceId: DEVICE_ID }]);
  assert.ok(!two.native.commands().includes("device_clear_session"));
  assert.deepEqual(two.service.requests.filter((r) => r.path === "/core/v1/auth/device/challenge").at(-1).json, { device_id: "d-other" });
  assert.equal(store.get("quelt.accounts.current"), "other");
  assert.deepEqual(JSON.parse(store.get("quelt.accounts")).map((a) => a.account_id), ["other"]);
  assert.deepEqual(two.s.screen.get(), { screen: "signed_in", accountId: "other", email: "bo@quelt.invalid", deviceId: "d-other" });
});

test("erasing the pairing sends exactly the refresh clear, then the identity clear, and pairs anew", async () => {
  const { s, native, store } = session();
  await s.start();
  await flush();
  assert.ok(await s.enableAppLock("4711"));
  native.calls.length = 0;
  await s.erase();
  await flush();
  const clearing = native.commands().filter((c) => c.startsWith("device_") && c !== "device_get_pubkeys" && c !== "device_http_request");
  assert.deepEqual(clearing, ["device_refresh_token_clear", "device_clear_identity"]);
  assert.equal(store.get("quelt.accounts"), "[]");
  assert.equal(store.get(`quelt.appLock.${DEVICE_ID}`), null);
  assert.equal(store.get(`quelt.session.passphrase.${DEVICE_ID}`), null);
  assert.equal(s.screen.get().screen, "pairing");

  // The identity that cannot be cleared: the failure reaches the caller, the screen stays.
  const stuck = session({ rules: { device_clear_identity: { reject: "device files could not be removed" } } });
  await stuck.s.start();
  await flush();
  await assert.rejects(stuck.s.erase(), (e) => e === "device files could not be removed");
  assert.equal(stuck.s.screen.get().screen, "signed_in");
});

test("an expired session: a 401 the refresh cannot cure runs the gate; the pairing is kept three times in ten minutes", async () => {
  let refuse = false;
  const service = signingService({ "GET /mail/v1/list": { status: 401, json: {} } });
  const login = service.routes["POST /core/v1/auth/device/login"];
  service.routes["POST /core/v1/auth/device/login"] = () => (refuse ? { status: 401, json: {} } : login);
  const { s, native, timers } = session({ service });
  await s.start();
  await flush();
  const logins = () => native.argsOf("device_sign_challenge").length;
  refuse = true;
  const before = logins();
  assert.equal((await s.api.request({ path: "/mail/v1/list" })).status, 401);
  refuse = false;
  await run(timers, 4000);
  await eventually(() => assert.equal(s.screen.get().screen, "signed_in"));
  // The refresh's login, then the gate's.
  assert.equal(logins(), before + 2);
  // Kept three times in ten minutes; the fourth clears the session.
  for (let i = 0; i < 3; i++) {
    refuse = true;
    await s.api.request({ path: "/mail/v1/list" });
    refuse = false;
    await run(timers, 4000);
    await eventually(() => assert.equal(s.screen.get().screen, "signed_in"));
  }
  assert.deepEqual(native.argsOf("device_clear_session").length, 1);
});

test("choosing the relay: its origin from the connection info, requests and the sync socket go there", async () => {
  const cases = [
    { name: "a relay of the service", info: { json: { relay_origin: "https://relay.quelt.invalid" } }, taken: true },
    { name: "a relay elsewhere", info: { json: { relay_origin: "https://relay.example.com" } }, taken: false },
    { name: "a plain-http relay", info: { json: { relay_origin: "http://relay.quelt.invalid" } }, taken: false },
    { name: "no connection info", info: { status: 500, json: {} }, taken: false },
  ];
  for (const c of cases) {
    const { s, native, store } = session({ service: signingService({ "GET /core/v1/connection-info": c.info }), rules: { sync_socket_open: 5 } });
    await s.start();
    await flush();
    assert.equal(await s.setConnectionMethod("cdn_relay"), c.taken, c.name);
    await flush();
    assert.equal(s.connectionMethod(), c.taken ? "cdn_relay" : "direct", c.name);
    assert.equal(store.get("quelt.connection.method"), c.taken ? "cdn_relay" : null, c.name);
    await s.api.request({ path: "/probe" });
    const urls = native.argsOf("device_http_request").map((a) => a.url);
    assert.equal(urls.at(-1), c.taken ? "https://relay.quelt.invalid/api/probe" : "https://mail.quelt.invalid/api/probe", c.name);
    const opens = native.argsOf("sync_socket_open").map((a) => a.url);
    assert.equal(opens.at(-1), c.taken ? "wss://relay.quelt.invalid/ws" : "wss://mail.quelt.invalid/ws", c.name);
  }
});

test("a page key that fails its self-test is replaced, and the native side is told once", async () => {
  // A key that can encrypt but not decrypt: what a damaged key store hands back.
  const broken = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt"]);
  let loads = 0;
  const keys = { load: async () => (loads++, broken), save: async () => false };
  const { s, native, store } = session({ keys });
  await s.start();
  await flush();
  assert.equal(s.screen.get().screen, "signed_in");
  assert.deepEqual(native.commands().filter((c) => c === "reset_webkit_crypto_keychain"), ["reset_webkit_crypto_keychain"]);
  assert.match(store.get(`quelt.session.passphrase.${DEVICE_ID}`), /^n1:/);
  // A sign-out and a new sign-in in the same page life: not sent again.
  await s.signOut();
  await flush();
  assert.equal(native.commands().filter((c) => c === "reset_webkit_crypto_keychain").length, 1);

  const healthy = session();
  await healthy.s.start();
  await flush();
  assert.ok(!healthy.native.commands().includes("reset_webkit_crypto_keychain"));
});

test("the mail bridge's provisioning names this device by its machine name; a refused open reaches the screen", async () => {
  const { s, native } = session({ rules: { device_get_pubkeys: { ...KEYS, machine_name: "Ann's box #2" }, "plugin:shell|open": null } });
  await s.start();
  await flush();
  await s.provisionMailBridge();
  assert.deepEqual(native.argsOf("plugin:shell|open"), [{ path: "quelt-mail://provision?label=Ann's%20box%20%232" }]);
  native.rules["plugin:shell|open"] = { reject: "no application can open it" };
  await assert.rejects(s.provisionMailBridge(), (e) => e === "no application can open it");
  native.rules.device_get_pubkeys = { reject: "keychain_unavailable: locked" };
  await assert.rejects(s.provisionMailBridge());
  assert.equal(native.argsOf("plugin:shell|open").length, 2);
});
