// The sync client over the native socket commands.
import assert from "node:assert/strict";
import { test } from "node:test";

import { reconnectDelay, SyncClient } from "../src/core/device/sync_client.js";
import { FakeNative, FakeTimers, settle } from "./fakes.mjs";

const URL = "wss://mail.quelt.invalid/ws";
const EVENT = "quelt://sync-socket";

function client({ native = new FakeNative({ sync_socket_open: 7 }), token = "AT", lockdown = false, random = () => 0.5, pageSocket = null, url = URL } = {}) {
  const timers = new FakeTimers();
  const frames = [];
  const authFailing = [];
  const sync = new SyncClient({
    native,
    timers,
    random,
    url,
    accessToken: () => token,
    lockdown: () => lockdown,
    lowNetwork: () => false,
    pageSocket,
    onFrame: (frame) => frames.push(frame),
    onAuthFailing: () => authFailing.push(timers.now()),
  });
  return { sync, native, timers, frames, authFailing };
}

const sent = (native) => native.argsOf("sync_socket_send").map((a) => JSON.parse(a.text));

test("opens, authenticates, pings every 30 s and takes frames of its own id only", async () => {
  const { sync, native, timers, frames } = client();
  sync.start();
  await settle();
  assert.deepEqual(native.commands().slice(0, 2), [`listen:${EVENT}`, "sync_socket_open"]);
  assert.deepEqual(native.argsOf("sync_socket_open"), [{ url: URL }]);
  assert.deepEqual(sent(native), [{ type: "auth", token: "AT" }]);
  assert.equal(sync.status.get().state, "authenticating");
  native.emit(EVENT, { id: 7, kind: "message", data: '{"type":"auth_success"}' });
  assert.equal(sync.status.get().state, "live");
  native.emit(EVENT, { id: 8, kind: "message", data: '{"type":"mail","n":1}' });
  native.emit(EVENT, { id: 7, kind: "message", data: '{"type":"mail","n":2}' });
  native.emit(EVENT, { id: 8, kind: "close", data: null });
  assert.deepEqual(frames, [{ type: "mail", n: 2 }]);
  assert.equal(sync.status.get().state, "live");
  timers.advance(30_000);
  assert.deepEqual(sent(native).at(-1), { type: "ping" });
  // A close event of its own id ends it; a reconnect follows after the back-off.
  native.emit(EVENT, { id: 7, kind: "close", data: null });
  assert.equal(sync.status.get().state, "waiting");
  timers.advance(3000);
  await settle();
  assert.equal(native.argsOf("sync_socket_open").length, 2);
});

test("events before the id is known are held and replayed; a socket closed while opening is closed", async () => {
  const native = new FakeNative();
  native.hold("sync_socket_open");
  const a = client({ native });
  a.sync.start();
  await settle();
  native.emit(EVENT, { id: 3, kind: "message", data: '{"type":"auth_success"}' });
  native.emit(EVENT, { id: 4, kind: "message", data: '{"type":"other"}' });
  native.release("sync_socket_open", 3);
  await settle();
  assert.equal(a.sync.status.get().state, "live");
  assert.deepEqual(a.frames, []);

  const b = client({ native: new FakeNative() });
  b.native.hold("sync_socket_open");
  b.sync.start();
  await settle();
  b.sync.stop();
  b.native.release("sync_socket_open", 9);
  await settle();
  assert.deepEqual(b.native.argsOf("sync_socket_close"), [{ id: 9 }]);
  assert.equal(b.native.argsOf("sync_socket_send").length, 0);
});

test("closing waits at most 5 s for the close event; a failing close counts at once", async () => {
  const { sync, native, timers } = client();
  sync.start();
  await settle();
  native.emit(EVENT, { id: 7, kind: "message", data: '{"type":"auth_error"}' });
  assert.deepEqual(native.argsOf("sync_socket_close"), [{ id: 7 }]);
  assert.equal(sync.status.get().state, "authenticating");
  timers.advance(5000);
  await settle();
  assert.equal(sync.status.get().state, "waiting");

  const failing = client({ native: new FakeNative({ sync_socket_open: 1, sync_socket_close: { reject: "command not available in this window" } }) });
  failing.sync.start();
  await settle();
  failing.native.emit(EVENT, { id: 1, kind: "message", data: '{"type":"auth_error"}' });
  await settle();
  assert.equal(failing.sync.status.get().state, "waiting");
});

test("idle for 75 s, a failed send, no token: the socket ends", async () => {
  const idle = client();
  idle.sync.start();
  await settle();
  idle.native.emit(EVENT, { id: 7, kind: "message", data: '{"type":"auth_success"}' });
  idle.timers.advance(74_999);
  assert.equal(idle.sync.status.get().state, "live");
  idle.timers.advance(1);
  assert.equal(idle.sync.status.get().state, "waiting");

  const send = client({ native: new FakeNative({ sync_socket_open: 2, sync_socket_send: { reject: "sync socket is closed" } }) });
  send.sync.start();
  await settle();
  assert.equal(send.sync.status.get().state, "waiting");

  const none = client({ token: null });
  none.sync.start();
  await settle();
  assert.equal(none.native.argsOf("sync_socket_send").length, 0);
  assert.equal(none.sync.status.get().state, "waiting");
});

test("back-off: min(3 s × 2^n, 60 s) with ±25 % spread, never under 3 s", () => {
  for (const [attempt, random, expected] of [
    [0, 0.5, 3000],
    [0, 0, 3000],
    [1, 0.5, 6000],
    [1, 0, 4500],
    [1, 0.999999, 7500],
    [4, 0.5, 48_000],
    [5, 0.5, 60_000],
    [20, 0.999999, 75_000],
    [20, 0, 45_000],
    [1000, 0.5, 60_000],
  ]) {
    assert.equal(reconnectDelay(attempt, false, () => random), expected, `${attempt} ${random}`);
  }
  assert.equal(reconnectDelay(0, true, () => 0), 10_000);
  assert.equal(reconnectDelay(30, true, () => 0.5), 300_000);
});

test("more than 10 authentication errors stop it; lockdown and a missing command never connect", async () => {
  const { sync, native, timers, authFailing } = client({ random: () => 0.5 });
  sync.start();
  for (let i = 0; i < 11; i++) {
    if (i === 10) assert.equal(authFailing.length, 0);
    await settle();
    const id = 7;
    native.emit(EVENT, { id, kind: "message", data: '{"type":"auth_error"}' });
    native.emit(EVENT, { id, kind: "close", data: null });
    timers.advance(60_000);
  }
  await settle();
  assert.deepEqual(sync.status.get(), { state: "stopped", reason: "authentication keeps failing" });
  assert.equal(native.argsOf("sync_socket_open").length, 11);
  // The session learns once that its token is refused for good.
  assert.equal(authFailing.length, 1);

  const locked = client({ lockdown: true });
  locked.sync.start();
  await settle();
  assert.equal(locked.native.calls.length, 0);

  const missing = client({ native: new FakeNative({ sync_socket_open: { reject: "sync_socket_open is not available in this build" } }) });
  missing.sync.start();
  await settle();
  assert.equal(missing.sync.status.get().state, "stopped");
  missing.timers.advance(120_000);
  assert.equal(missing.native.argsOf("sync_socket_open").length, 1);
});

test("an address outside the service uses the page's own socket", async () => {
  const made = [];
  const { sync, native } = client({
    url: "wss://elsewhere.example.invalid/ws",
    pageSocket: (url, handlers) => {
      made.push(url);
      return { send: () => undefined, close: () => handlers.onClose(null) };
    },
  });
  sync.start();
  await settle();
  assert.deepEqual(made, ["wss://elsewhere.example.invalid/ws"]);
  assert.equal(native.calls.length, 0);
});
