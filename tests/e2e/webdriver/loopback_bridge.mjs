// The real program's HTTPS bridge against the loopback test service, driven through
// WebKitWebDriver: the page (the test build's main window) calls device_http_request through
// its bridge, and the service reports what reached it.
//
// usage: node loopback_bridge.mjs <quelt-mail-test> <quelt-test-service> <screenshot.png>
import assert from "node:assert/strict";
import { WebDriver } from "./webdriver_client.mjs";
import { TestService } from "./test_service.mjs";

const [program, serviceBinary, screenshot] = process.argv.slice(2);
const API = "https://mail.quelt.invalid/api";

// Runs device_http_request in the page; {ok, value} or {ok: false, error}.
const INVOKE = `
  const done = arguments[arguments.length - 1];
  window.__QUELT_NATIVE__.invoke("device_http_request", arguments[0])
    .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;

// Many calls at once from the page; the outcomes in order.
const INVOKE_MANY = `
  const done = arguments[arguments.length - 1];
  Promise.all(arguments[0].map((args) => window.__QUELT_NATIVE__.invoke("device_http_request", args)
    .then((value) => ({ ok: true, status: value.status, body: value.body }),
          (error) => ({ ok: false, error: String(error) }))))
    .then(done);`;

const decode = (base64) => Buffer.from(base64, "base64").toString("utf8");

async function step(name, body) {
  const started = Date.now();
  await body();
  console.log(`ok ${name} (${Date.now() - started} ms)`);
}

const service = await TestService.start(serviceBinary, ["--idle-seconds", "180"]);
const driver = await WebDriver.start();
try {
  await driver.newSession(program, ["--automation", ...service.programArgs()]);
  await driver.waitFor("return typeof window.__QUELT_NATIVE__ === 'object' && document.readyState === 'complete'",
                       "the page and its bridge");

  await step("a request reaches the service with the fixed headers and the page's allowed ones", async () => {
    await service.control("POST", "/clear");
    const body = JSON.stringify({ hello: "world", n: 1 });
    const reply = await driver.executeAsync(INVOKE, [{
      url: `${API}/test/echo?probe=1`,
      method: "post",
      body,
      headers: {
        "content-type": "application/json",
        "x-quelt-device-id": "d".repeat(64),
        authorization: "Bearer page-token",
        "x-quelt-client": "page-pretends",
        "user-agent": "page-agent",
        cookie: "a=b",
        "x-unlisted": "1",
      },
    }]);
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.status, 200);
    assert.equal(reply.value.headers["content-type"], "application/json");
    const echo = JSON.parse(decode(reply.value.body));
    assert.equal(echo.method, "POST");
    assert.equal(echo.target, "/api/test/echo?probe=1");
    assert.equal(echo.body, body);

    // The page's own flows (pairing) may call the service meanwhile: find this request.
    const seen = (await service.received()).find((r) => r.target === "/api/test/echo?probe=1");
    const values = (name) => seen.headers.filter(([n]) => n === name).map(([, v]) => v);
    // The four the program sets itself, once each, whatever the page said.
    assert.deepEqual(values("user-agent"), ["QueltMail-Desktop/1.0 (Windows)"]);
    assert.deepEqual(values("x-quelt-client"), ["desktop-webview"]);
    assert.deepEqual(values("origin"), ["https://quelt-app.localhost"]);
    assert.deepEqual(values("referer"), ["https://quelt-app.localhost/"]);
    // The page's allowed headers pass; the rest never leave the program.
    assert.deepEqual(values("content-type"), ["application/json"]);
    assert.deepEqual(values("x-quelt-device-id"), ["d".repeat(64)]);
    assert.deepEqual(values("authorization"), ["Bearer page-token"]);
    assert.deepEqual(values("cookie"), []);
    assert.deepEqual(values("x-unlisted"), []);
    assert.equal(seen.body, body);
  });

  await step("a forced 401 and 429 reach the page as the service's answers", async () => {
    for (const status of [401, 429]) {
      await service.control("POST", `/force?status=${status}&path=/test/echo`);
      const reply = await driver.executeAsync(INVOKE, [{ url: `${API}/test/echo`, method: "GET", body: null, headers: null }]);
      assert.equal(reply.ok, true, reply.error);
      assert.equal(reply.value.status, status);
      assert.deepEqual(JSON.parse(decode(reply.value.body)), { error: "forced" });
    }
  });

  await step("1,000 requests in waves of 50 overlapping calls all come back right", async () => {
    await service.control("POST", "/clear");
    for (let wave = 0; wave < 20; wave++) {
      const calls = Array.from({ length: 50 }, (_, i) => ({
        url: `${API}/test/echo?n=${wave * 50 + i}`, method: "PUT", body: `body ${wave * 50 + i}`, headers: null,
      }));
      const outcomes = await driver.executeAsync(INVOKE_MANY, [calls]);
      outcomes.forEach((outcome, i) => {
        assert.equal(outcome.ok, true, outcome.error);
        assert.equal(outcome.status, 200);
        const echo = JSON.parse(decode(outcome.body));
        assert.equal(echo.target, `/api/test/echo?n=${wave * 50 + i}`);
        assert.equal(echo.body, `body ${wave * 50 + i}`);
      });
    }
    // The log keeps the latest 512 requests.
    assert.equal((await service.received()).length, 512);
  });

  await step("a stalled server fails its request after the time limit and holds up nothing else", async () => {
    await service.control("POST", "/stall?path=/test/stall");
    const stalled = driver.executeAsync(INVOKE, [{ url: `${API}/test/stall`, method: "GET", body: null, headers: null }], 90000);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const meanwhile = await driver.executeAsync(INVOKE, [{ url: `${API}/test/echo?meanwhile`, method: "GET", body: null, headers: null }]);
    assert.equal(meanwhile.ok, true, meanwhile.error);
    assert.equal(meanwhile.value.status, 200);
    const started = Date.now();
    const reply = await stalled;
    assert.equal(reply.ok, false);
    assert.equal(reply.error, `error sending request for url (${API}/test/stall)`);
    assert.ok(Date.now() - started > 20000, "the stalled request waited for its time limit");
  });

  await step("hosts outside the service and bad arguments are refused before any connection", async () => {
    await service.control("POST", "/clear");
    const outside = await driver.executeAsync(INVOKE, [{ url: "https://example.invalid/api/test/echo", method: "GET" }]);
    assert.deepEqual(outside, { ok: false, error: "host not in device_http_request allowlist" });
    const plain = await driver.executeAsync(INVOKE, [{ url: "http://mail.quelt.invalid/api/test/echo", method: "GET" }]);
    assert.deepEqual(plain, { ok: false, error: "device_http_request requires https" });
    const reached = (await service.received()).filter((r) => r.target.startsWith("/api/test/"));
    assert.deepEqual(reached, []);
  });

  const paths = [...new Set((await service.received()).map((r) => `${r.method} ${r.target.split("?")[0]}`))];
  console.log(`the page's own calls to the service: ${JSON.stringify(paths.filter((p) => !p.includes("/test/")))}`);
  await driver.screenshot(screenshot);
  console.log(`screenshot ${screenshot}`);
} finally {
  await driver.stop();
  await service.stop();
}
