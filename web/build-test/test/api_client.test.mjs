// The API client over the native HTTPS bridge.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ApiClient, pageDeviceId, requestBodyText, responseFromReply } from "../src/core/device/api_client.js";
import { FakeNative, FakeTimers, settle } from "./fakes.mjs";
import { b64, FakeService } from "./fake_service.mjs";

function client({ service = new FakeService(), native, access = "AT", csrf = "CS", method = "direct", relay = null, refresh, recover } = {}) {
  const timers = new FakeTimers();
  const bridge = native ?? new FakeNative({ device_http_request: (args) => service.handle(args) });
  const counts = { refresh: 0, recover: 0 };
  const api = new ApiClient({
    native: bridge,
    timers,
    apiBase: "https://mail.quelt.invalid/api",
    method: () => method,
    relayOrigin: () => relay,
    pageDeviceId: "p".repeat(64),
    accessToken: () => access,
    csrfToken: () => csrf,
    lowNetwork: () => false,
    refreshSession: async () => (counts.refresh++, refresh ? refresh() : false),
    recoverCsrf: async () => (counts.recover++, recover ? recover() : false),
  });
  return { api, native: bridge, service, timers, counts };
}

test("requests carry the page's headers in lower case, CSRF only on changing methods", async () => {
  const { api, native } = client({ service: new FakeService({ "GET /x": { json: {} }, "POST /x": { json: {} } }) });
  await api.request({ path: "/x" });
  await api.request({ path: "/x", method: "post", body: "{}", folderUnlock: "FU" });
  const [get, post] = native.argsOf("device_http_request");
  assert.equal(get.url, "https://mail.quelt.invalid/api/x");
  assert.equal(get.method, "GET");
  assert.equal(get.body, null);
  assert.deepEqual(get.headers, {
    "content-type": "application/json",
    "x-quelt-client": "desktop-webview",
    "x-quelt-vault-level": "2",
    "x-quelt-device-id": "p".repeat(64),
    authorization: "Bearer AT",
  });
  assert.equal(post.method, "POST");
  assert.equal(post.headers["x-csrf-token"], "CS");
  assert.equal(post.headers["x-folder-unlock"], "FU");
});

test("bodies: text and forms pass, anything else fails before the bridge", async () => {
  assert.equal(requestBodyText("a=1"), "a=1");
  assert.equal(requestBodyText(new URLSearchParams({ a: "1 2" })), "a=1+2");
  assert.equal(requestBodyText(undefined), null);
  const { api, native } = client();
  for (const body of [{ a: 1 }, new Uint8Array(2), 42]) {
    await assert.rejects(api.request({ path: "/x", method: "POST", body }), { message: "device request body must be text" });
  }
  assert.equal(native.argsOf("device_http_request").length, 0);
});

test("replies become responses", () => {
  const cases = [
    [{ status: 200, body: b64("hi"), headers: { a: "b" } }, 200, "hi"],
    [{ status: 204, body: b64("ignored"), headers: {} }, 204, ""],
    [{ status: 205, body: b64("ignored"), headers: {} }, 205, ""],
    [{ status: 304, body: b64("ignored"), headers: {} }, 304, ""],
    [{ status: 200, body: "", headers: {} }, 200, ""],
    [{ status: 200, headers: {} }, 200, ""],
    [{ status: 200, body: "not base64!", headers: {} }, 500, ""],
    [{ status: 200, body: "aGk", headers: {} }, 500, ""],
  ];
  for (const [reply, status, text] of cases) {
    const response = responseFromReply(reply);
    assert.equal(response.status, status, JSON.stringify(reply));
    assert.equal(Buffer.from(response.body).toString(), text);
  }
  for (const reply of [null, "text", 5, { body: "" }, { status: "200" }, { status: 20 }]) {
    assert.throws(() => responseFromReply(reply), undefined, JSON.stringify(reply));
  }
});

test("a bridge failure is a network error; a slow one times out after 30 s", async () => {
  const failing = client({ native: new FakeNative({ device_http_request: { reject: "host not in device_http_request allowlist" } }) });
  await assert.rejects(failing.api.request({ path: "/x" }), { kind: "network", message: "host not in device_http_request allowlist" });
  const slow = client({ native: new FakeNative() });
  slow.native.hold("device_http_request");
  const pending = slow.api.request({ path: "/x" });
  let outcome = null;
  pending.catch((error) => (outcome = error.kind));
  slow.timers.advance(29_999);
  await settle();
  assert.equal(outcome, null);
  slow.timers.advance(1);
  await settle();
  assert.equal(outcome, "timeout");
});

test("one session refresh after a 401 and one CSRF recovery after CSRF_INVALID", async () => {
  let calls = 0;
  const service = new FakeService({ "GET /x": () => ({ status: ++calls === 1 ? 401 : 200, json: {} }) });
  const a = client({ service, refresh: () => true });
  assert.equal((await a.api.request({ path: "/x" })).status, 200);
  assert.equal(a.counts.refresh, 1);

  const always401 = client({ service: new FakeService({ "GET /x": { status: 401, json: {} } }), refresh: () => true });
  assert.equal((await always401.api.request({ path: "/x" })).status, 401);
  assert.equal(always401.counts.refresh, 1);

  let posts = 0;
  const csrf = client({
    service: new FakeService({ "POST /x": () => (++posts === 1 ? { status: 403, json: { code: "CSRF_INVALID" } } : { json: {} }) }),
    recover: () => true,
  });
  assert.equal((await csrf.api.request({ path: "/x", method: "POST", body: "{}" })).status, 200);
  assert.equal(csrf.counts.recover, 1);
  const plain403 = client({ service: new FakeService({ "GET /x": { status: 403, json: { code: "OTHER" } } }) });
  assert.equal((await plain403.api.request({ path: "/x" })).status, 403);
  assert.equal(plain403.counts.recover, 0);
});

test("the relay method uses an https origin on the service's domain only", async () => {
  const good = client({ method: "cdn_relay", relay: "https://relay.quelt.invalid", service: new FakeService({ "GET /x": { json: {} } }) });
  await good.api.request({ path: "/x" });
  assert.equal(good.native.argsOf("device_http_request")[0].url, "https://relay.quelt.invalid/api/x");
  const bad = client({ method: "cdn_relay", relay: "https://relay.example.invalid", service: new FakeService({ "GET /core/v1/connection-info": { json: {} } }) });
  await assert.rejects(bad.api.request({ path: "/x" }), { kind: "refused" });
  await bad.api.request({ path: "/core/v1/connection-info" });
  assert.equal(bad.native.argsOf("device_http_request")[0].url, "https://mail.quelt.invalid/api/core/v1/connection-info");
});

test("the page device id: a stored one of the right form stays, else 64 random hex digits", () => {
  assert.deepEqual(pageDeviceId("abcDEF_-0123456789", Math.random), { id: "abcDEF_-0123456789", fresh: false });
  for (const stored of [null, "short", "has space in it!!", "x".repeat(129)]) {
    const { id, fresh } = pageDeviceId(stored, () => 0.99);
    assert.ok(fresh);
    assert.match(id, /^[0-9a-f]{64}$/);
  }
});
