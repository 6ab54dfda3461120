// The loopback service's sync socket from outside: the WebSocket upgrade of "/ws" over TLS with
// the service's anchor, an unknown token refused with auth_error, the texts logged, and a pushed
// frame going only to authenticated sockets; the service going down and coming back. Run with
// NODE_EXTRA_CA_CERTS set to the anchor, which test_service_socket.sh does.
//
// usage: node --experimental-websocket test_service_socket.mjs <port> <control port>
import assert from "node:assert/strict";

const [port, control] = process.argv.slice(2);
const controlBase = `http://127.0.0.1:${control}`;

const socket = new WebSocket(`wss://127.0.0.1:${port}/ws`);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = () => reject(new Error("the socket did not open"));
  setTimeout(() => reject(new Error("the socket did not open in time")), 10000).unref();
});
const next = () => new Promise((resolve, reject) => {
  socket.onmessage = (event) => resolve(JSON.parse(event.data));
  setTimeout(() => reject(new Error("no answer")), 10000).unref();
});
socket.send(JSON.stringify({ type: "auth", token: "not-issued" }));
assert.deepEqual(await next(), { type: "auth_error" });

const pushed = await (await fetch(`${controlBase}/push`, { method: "POST", body: "{\"type\":\"x\"}" })).json();
assert.deepEqual(pushed, { delivered: 0 }, "an unauthenticated socket gets no frames");
const state = await (await fetch(`${controlBase}/state`)).json();
assert.equal(state.sync_sockets, 1);
const log = await (await fetch(`${controlBase}/received`)).json();
assert.deepEqual(log.filter((r) => r.method === "WS").map((r) => r.body),
                 ["(opened)", JSON.stringify({ type: "auth", token: "not-issued" })]);
console.log("ok sync socket: upgrade, auth_error, no frames without auth");

// Down: open sockets are closed, new connections refused; up: the same port answers again.
const closed = new Promise((resolve) => {
  socket.onclose = resolve;
});
const echo = () => fetch(`https://127.0.0.1:${port}/api/test/echo`, { signal: AbortSignal.timeout(10000) });
assert.equal((await echo()).status, 200);
assert.deepEqual(await (await fetch(`${controlBase}/down`, { method: "POST" })).json(), {});
await closed;
await assert.rejects(echo(), "a service that is down refuses connections");
assert.equal((await (await fetch(`${controlBase}/state`)).json()).down, true);
assert.deepEqual(await (await fetch(`${controlBase}/up`, { method: "POST" })).json(), {});
assert.equal((await echo()).status, 200);
assert.equal((await (await fetch(`${controlBase}/state`)).json()).down, false);
// Twice in a row changes nothing.
await fetch(`${controlBase}/up`, { method: "POST" });
assert.equal((await echo()).status, 200);
console.log("ok down and up: sockets closed, connections refused, the same port back");
