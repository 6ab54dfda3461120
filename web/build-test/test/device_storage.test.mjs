// Session tokens, refresh tokens and the sealed session passphrase: native storage only.
import assert from "node:assert/strict";
import { test } from "node:test";

import { memoryKeyHolder, SessionPassphrase } from "../src/core/device/passphrase.js";
import { RefreshTokens, SessionTokens } from "../src/core/device/tokens.js";
import { FakeNative, FakeStore } from "./fakes.mjs";

const noLog = () => undefined;

test("session tokens: both slots read at start; a legacy page token moves into an empty slot", async () => {
  const native = new FakeNative({ device_auth_store_get: ({ slot }) => (slot === "csrf" ? "CSRF-NATIVE" : null) });
  const store = new FakeStore({ "quelt.auth.accessToken": "OLD-AT", "quelt.auth.csrfToken": "OLD-CSRF" });
  const tokens = new SessionTokens(native, store, noLog);
  await tokens.load();
  assert.equal(tokens.access, "OLD-AT");
  assert.equal(tokens.csrf, "CSRF-NATIVE");
  assert.deepEqual(native.argsOf("device_auth_store_get"), [{ slot: "access_token" }, { slot: "csrf" }]);
  assert.deepEqual(native.argsOf("device_auth_store_set"), [{ slot: "access_token", value: "OLD-AT" }]);
  assert.equal(store.get("quelt.auth.accessToken"), null);
  assert.equal(store.get("quelt.auth.csrfToken"), null);
});

test("session tokens stay in memory when the native store fails, never in page storage", async () => {
  const native = new FakeNative({
    device_auth_store_get: { reject: "keychain_unavailable" },
    device_auth_store_set: { reject: "keychain_store_failed" },
    device_auth_store_clear: { reject: "device_auth_store_clear is not available in this build" },
  });
  const store = new FakeStore();
  const tokens = new SessionTokens(native, store, noLog);
  await tokens.load();
  assert.equal(tokens.access, null);
  await tokens.setAccess("AT");
  assert.equal(tokens.access, "AT");
  assert.equal(store.map.size, 0);
  await tokens.clear();
  assert.equal(tokens.access, null);
});

test("refresh tokens: native with a marker; after a failed write, memory only until reload", async () => {
  const good = new FakeNative({ device_refresh_token_get: "RT-N" });
  const refresh = new RefreshTokens(good, noLog);
  const record = await refresh.set({ account_id: "a", device_id: "d" }, "RT");
  assert.deepEqual(record, { account_id: "a", device_id: "d", refresh_native: true });
  assert.equal((await refresh.get(record)).token, "RT-N");
  // An older page-held token moves to the native store when read.
  const moved = await refresh.get({ account_id: "b", device_id: "d", refresh_token: "LEGACY" });
  assert.equal(moved.token, "LEGACY");
  assert.deepEqual(moved.record, { account_id: "b", device_id: "d", refresh_native: true });

  const bad = new FakeNative({ device_refresh_token_set: { reject: "write failed" }, device_refresh_token_get: "never asked" });
  const memory = new RefreshTokens(bad, noLog);
  const kept = await memory.set({ account_id: "a", device_id: "d" }, "RT");
  assert.deepEqual(kept, { account_id: "a", device_id: "d" });
  assert.equal((await memory.get(kept)).token, "RT");
  await memory.set({ account_id: "c", device_id: "d" }, "RT2");
  assert.equal(bad.argsOf("device_refresh_token_set").length, 1);
  assert.equal(bad.argsOf("device_refresh_token_get").length, 0);
});

function sealingNative(overrides = {}) {
  const sealed = new Map();
  return new FakeNative({
    device_seal_local_secret: ({ valueB64 }) => {
      const handle = `h${sealed.size}`;
      sealed.set(handle, valueB64);
      return handle;
    },
    device_open_local_secret: ({ sealedB64 }) => sealed.get(sealedB64) ?? null,
    ...overrides,
  });
}

test("the session passphrase is sealed as n1:, read back through the native side", async () => {
  const native = sealingNative();
  const store = new FakeStore();
  const keys = memoryKeyHolder();
  assert.equal(await new SessionPassphrase(native, store, keys, noLog).save("dev", "pässword"), "sealed");
  assert.equal(store.get("quelt.session.passphrase.dev"), "n1:h0");
  const [seal] = native.argsOf("device_seal_local_secret");
  assert.match(seal.valueB64, /^[A-Za-z0-9_-]+$/);
  // A new page object (nothing in memory) reads it back.
  assert.equal(await new SessionPassphrase(native, store, keys, noLog).read("dev"), "pässword");
  assert.deepEqual(native.argsOf("device_open_local_secret"), [{ sealedB64: "h0" }]);
});

test("sealing failures keep the passphrase in memory only", async () => {
  for (const reply of ["has+plus", "pad==", "", 42, null, { reject: "device_seal_local_secret is not available in this build" }]) {
    const native = sealingNative({ device_seal_local_secret: reply });
    const store = new FakeStore();
    const keys = memoryKeyHolder();
    const page = new SessionPassphrase(native, store, keys, noLog);
    assert.equal(await page.save("dev", "secret"), "memory", JSON.stringify(reply));
    assert.equal(store.map.size, 0);
    assert.equal(await page.read("dev"), "secret");
    assert.equal(await new SessionPassphrase(native, store, keys, noLog).read("dev"), null);
  }
});

test("an unsealed passphrase from an older build is sealed on read, or dropped", async () => {
  const keys = memoryKeyHolder();
  // Make an unsealed value the way an older build stored it: the bare ciphertext.
  const recorder = sealingNative();
  const store = new FakeStore();
  await new SessionPassphrase(recorder, store, keys, noLog).save("dev", "old secret");
  const ciphertext = recorder.argsOf("device_seal_local_secret")[0].valueB64.replace(/-/g, "+").replace(/_/g, "/");
  const padded = ciphertext + "=".repeat((4 - (ciphertext.length % 4)) % 4);

  const legacy = new FakeStore({ "quelt.session.passphrase.dev": padded });
  const native = sealingNative();
  assert.equal(await new SessionPassphrase(native, legacy, keys, noLog).read("dev"), "old secret");
  assert.equal(legacy.get("quelt.session.passphrase.dev"), "n1:h0");

  const unsealable = new FakeStore({ "quelt.session.passphrase.dev": padded });
  const failing = sealingNative({ device_seal_local_secret: { reject: "no" } });
  assert.equal(await new SessionPassphrase(failing, unsealable, keys, noLog).read("dev"), "old secret");
  assert.equal(unsealable.get("quelt.session.passphrase.dev"), null);
});

test("an open that fails or answers outside the alphabet counts as nothing stored", async () => {
  for (const reply of [{ reject: "aead open: Error" }, "a+b", null]) {
    const native = sealingNative({ device_open_local_secret: reply });
    const store = new FakeStore({ "quelt.session.passphrase.dev": "n1:h0" });
    assert.equal(await new SessionPassphrase(native, store, memoryKeyHolder(), noLog).read("dev"), null);
  }
});
