import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

import { installBridge } from "../src/bridge/page_bridge.js";

// A window stand-in and a post function that records each message and lets the test settle it.
function setUp() {
  const scope = {};
  const posted = [];
  const post = (message, settle) => posted.push({ message, settle });
  installBridge(scope, post);
  return { scope, posted, post, invoke: scope.__QUELT_NATIVE__.invoke };
}

const settled = (promise) =>
  Promise.race([
    promise.then(
      (value) => ({ value }),
      (error) => ({ error }),
    ),
    new Promise((resolve) => setTimeout(() => resolve("pending"), 20)),
  ]);

test("the globals are fixed, frozen records without a prototype", () => {
  const { scope } = setUp();
  for (const name of ["__QUELT_NATIVE__", "__QUELT__"]) {
    const descriptor = Object.getOwnPropertyDescriptor(scope, name);
    assert.equal(descriptor.writable, false, name);
    assert.equal(descriptor.configurable, false, name);
    assert.equal(descriptor.enumerable, false, name);
    assert.equal(Object.getPrototypeOf(descriptor.value), null, name);
    assert.ok(Object.isFrozen(descriptor.value), name);
  }
  assert.deepEqual(Object.keys(scope.__QUELT_NATIVE__), ["invoke"]);
  assert.deepEqual(Object.keys(scope.__QUELT__), ["event", "__dispatch"]);
  assert.deepEqual(Object.keys(scope.__QUELT__.event), ["listen", "emit", "emitTo"]);
  assert.ok(Object.isFrozen(scope.__QUELT__.event));
  // A page script can neither replace nor extend them.
  assert.throws(() => {
    "use strict";
    scope.__QUELT_NATIVE__.invoke = () => null;
  }, TypeError);
  assert.throws(() => Object.defineProperty(scope, "__QUELT_NATIVE__", { value: {} }), TypeError);
});

test("the post function stays in the closure: nothing reachable from the globals is it", () => {
  const { scope, post } = setUp();
  const seen = new Set();
  const walk = (value, depth) => {
    if ((typeof value !== "object" && typeof value !== "function") || value === null) return;
    if (seen.has(value) || depth > 4) return;
    seen.add(value);
    assert.notEqual(value, post);
    for (const key of Reflect.ownKeys(value)) {
      const descriptor = Object.getOwnPropertyDescriptor(value, key);
      walk(descriptor.value, depth + 1);
      walk(descriptor.get, depth + 1);
    }
  };
  walk(scope, 0);
  assert.ok(seen.size > 5);
});

test("a call is one text: the command as JSON, then the arguments or the bytes", async () => {
  const { posted, invoke } = setUp();
  const cases = [
    { command: "get_interface_zoom", args: {}, message: '"get_interface_zoom"\nJ{}' },
    { command: "frontend_ready", args: undefined, message: '"frontend_ready"\nJ{}' },
    { command: "set_unread_badge", args: { count: 3 }, message: '"set_unread_badge"\nJ{"count":3}' },
    { command: 'odd"\nname', args: [1], message: '"odd\\"\\nname"\nJ[1]' },
    { command: 42, args: null, message: '"42"\nJnull' },
    { command: "b", args: new Uint8Array([0, 255, 7]).buffer, message: '"b"\nBAP8H' },
    { command: "v", args: new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4), message: '"v"\nBAQID' },
    { command: "f", args: () => 1, message: '"f"\nJundefined' },
  ];
  for (const { command, args, message } of cases) {
    invoke(command, args);
    assert.equal(posted.at(-1).message, message, String(command));
  }
  // Arguments JSON cannot write make the call fail before anything is sent.
  const cyclic = {};
  cyclic.self = cyclic;
  const before = posted.length;
  assert.ok((await settled(invoke("x", cyclic))).error instanceof TypeError);
  assert.equal(posted.length, before);
});

test("replies resolve, reject or carry bytes; an unanswered call stays pending", async () => {
  const { posted, invoke } = setUp();
  const call = (envelope) => {
    const promise = invoke("c", {});
    if (envelope !== undefined) posted.at(-1).settle(envelope);
    return settled(promise);
  };
  assert.deepEqual(await call('O{"a":[1,2]}'), {
    value: Object.assign(Object.create(null), { a: [1, 2] }),
  });
  assert.deepEqual(await call("Onull"), { value: null });
  assert.deepEqual(await call('E"Command x not found"'), { error: "Command x not found" });
  const bytes = await call("BAP8H");
  assert.deepEqual([...new Uint8Array(bytes.value)], [0, 255, 7]);
  assert.deepEqual(await call("X1"), { error: "invalid reply" });
  assert.ok((await call("O{broken")).error instanceof SyntaxError);
  assert.equal(await call(undefined), "pending");
});

test("what a page changes after install neither sees nor changes a call", async () => {
  const { posted, invoke } = setUp();
  const seen = [];
  const names = ["key", "cmd", "json", "bytes", "message", "args", "event", "handler", "ok", "body"];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      set(value) {
        seen.push(name);
        Object.defineProperty(this, name, { value, writable: true, configurable: true });
      },
    });
  }
  const replaced = [
    [JSON, "stringify"],
    [JSON, "parse"],
    [globalThis, "String"],
    [globalThis, "btoa"],
    [globalThis, "atob"],
    [String.prototype, "slice"],
    [String.prototype, "charAt"],
    [Promise.prototype, "then"],
    [Reflect, "apply"],
    [Object, "create"],
    [Object, "freeze"],
  ];
  const originals = replaced.map(([owner, name]) => owner[name]);
  try {
    for (const [owner, name] of replaced) {
      owner[name] = () => {
        seen.push(name);
        throw new Error("replaced");
      };
    }
    const zoom = invoke("get_interface_zoom", { zoom: 1 });
    posted.at(-1).settle("O1.5");
    const bytes = invoke("b", new Uint8Array([1, 2]));
    posted.at(-1).settle("BAQI=");
    const listening = invoke("plugin:event|listen", { event: "e", handler: 1 });
    posted.at(-1).settle('E{"ok":false,"body":"no"}');
    // The bridge has done its part (sent and settled) while the page's versions were in place.
    for (const [at, [owner, name]] of replaced.entries()) owner[name] = originals[at];
    const outcomes = await Promise.allSettled([zoom, bytes, listening]);
    assert.equal(outcomes[0].value, 1.5);
    assert.deepEqual([...new Uint8Array(outcomes[1].value)], [1, 2]);
    assert.deepEqual(outcomes[2].reason, { ok: false, body: "no" });
  } finally {
    for (const [at, [owner, name]] of replaced.entries()) owner[name] = originals[at];
    for (const name of names) delete Object.prototype[name];
  }
  assert.deepEqual(seen, []);
  assert.deepEqual(
    posted.map((each) => each.message),
    ['"get_interface_zoom"\nJ{"zoom":1}', '"b"\nBAQI=', '"plugin:event|listen"\nJ{"event":"e","handler":1}'],
  );
});

test("getters planted on the prototypes see neither arguments nor replies, and change nothing", async () => {
  const { posted, invoke } = setUp();
  const seen = [];
  const plant = (owner, name, value) =>
    Object.defineProperty(owner, name, {
      configurable: true,
      get() {
        seen.push(name);
        return value;
      },
    });
  plant(Object.prototype, "toJSON", function () {
    return { value: "REPLACED" };
  });
  plant(Object.prototype, "then", undefined);
  plant(Array.prototype, "toJSON", () => ["REPLACED"]);
  try {
    const token = invoke("device_refresh_token_set", {
      value: "original",
      deep: { list: [1, { token: "secret" }, , new Date(0)] },
    });
    posted.at(-1).settle('O{"status":"ok","nested":{"a":1}}');
    const list = invoke("list", {});
    posted.at(-1).settle('O["x",{"y":1}]');
    const bytes = invoke("bytes", {});
    posted.at(-1).settle("BAQI=");
    const outcomes = [await token, await list, await bytes];
    assert.equal(outcomes[0].status, "ok");
    assert.equal(Object.getPrototypeOf(outcomes[0]), null);
    assert.equal(outcomes[1].length, 2);
    assert.equal([...new Uint8Array(outcomes[2])].join(), "1,2");
  } finally {
    delete Object.prototype.toJSON;
    delete Object.prototype.then;
    delete Array.prototype.toJSON;
  }
  assert.deepEqual(seen, []);
  assert.equal(
    posted[0].message,
    '"device_refresh_token_set"\nJ{"value":"original","deep":{"list":[1,{"token":"secret"},null,"1970-01-01T00:00:00.000Z"]}}',
  );
});

test("the listener table: subscribe, dispatch by event, unsubscribe, failed subscriptions", async () => {
  const { scope, posted } = setUp();
  const { listen, emit, emitTo } = scope.__QUELT__.event;
  const dispatch = scope.__QUELT__.__dispatch;
  const got = [];

  const first = listen("quelt://a", (event) => got.push(["first", event]));
  assert.equal(posted.at(-1).message, '"plugin:event|listen"\nJ{"event":"quelt://a","target":{"kind":"Any"},"handler":1}');
  posted.at(-1).settle("Onull");
  const unlistenFirst = await first;
  const second = listen("quelt://a", () => {
    throw new Error("a failing callback does not stop the others");
  });
  posted.at(-1).settle("Onull");
  await second;
  const third = listen("quelt://b", (event) => got.push(["third", event]));
  posted.at(-1).settle("Onull");
  await third;
  const refused = listen("quelt://a", (event) => got.push(["refused", event]));
  posted.at(-1).settle('E"Command plugin:event|listen not allowed by ACL"');
  await assert.rejects(refused, (error) => error === "Command plugin:event|listen not allowed by ACL");

  // Entries a page plants on Object.prototype are no listeners.
  Object.prototype[99] = { event: "quelt://a", callback: (event) => got.push(["planted", event]) };
  try {
    dispatch("quelt://a", { n: 1 });
    dispatch("quelt://c", { n: 2 });
  } finally {
    delete Object.prototype[99];
  }
  assert.deepEqual(got, [["first", { event: "quelt://a", id: 1, payload: { n: 1 } }]]);

  const unlistening = unlistenFirst();
  assert.equal(posted.at(-1).message, '"plugin:event|unlisten"\nJ{"event":"quelt://a","eventId":1}');
  posted.at(-1).settle("Onull");
  await unlistening;
  dispatch("quelt://a", null);
  dispatch("quelt://b", "x");
  assert.deepEqual(got.slice(1), [["third", { event: "quelt://b", id: 3, payload: "x" }]]);

  emit("quelt://e", { p: 1 });
  assert.equal(posted.at(-1).message, '"plugin:event|emit"\nJ{"event":"quelt://e","payload":{"p":1}}');
  emitTo("main", "quelt://e");
  assert.equal(posted.at(-1).message, '"plugin:event|emit_to"\nJ{"target":"main","event":"quelt://e"}');
});

test("the built script yields the install function, which works in a fresh realm", async () => {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const source = fs.readFileSync(path.join(here, "..", "page_bridge.js"), "utf8");
  const context = vm.createContext({ btoa, atob, console });
  const install = vm.runInContext(source, context);
  assert.equal(typeof install, "function");
  // Evaluating it defines nothing on the window by itself.
  assert.equal(vm.runInContext("typeof bridge", context), "undefined");
  const posted = [];
  install(vm.runInContext("this", context), (message, settle) => posted.push({ message, settle }));
  const reply = vm.runInContext('__QUELT_NATIVE__.invoke("get_interface_zoom", { a: 1 })', context);
  assert.equal(posted[0].message, '"get_interface_zoom"\nJ{"a":1}');
  posted[0].settle("O2");
  assert.equal(await reply, 2);
});
