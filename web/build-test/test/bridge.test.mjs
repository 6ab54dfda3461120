import assert from "node:assert/strict";
import { test } from "node:test";

import { findNativeBridge, isInsideShell } from "../src/bridge.js";

class Bridge {
  invoke() {
    return Promise.resolve(null);
  }
}

test("shell detection needs an own plain-object global", () => {
  const cases = [
    { name: "plain object bridge", scope: { __QUELT_NATIVE__: { invoke() {} } }, inside: true },
    { name: "second global alone", scope: { __QUELT__: {} }, inside: true },
    { name: "null-prototype bridge", scope: { __QUELT_NATIVE__: Object.create(null) }, inside: true },
    { name: "no global", scope: {}, inside: false },
    { name: "class instance", scope: { __QUELT_NATIVE__: new Bridge() }, inside: false },
    { name: "function value", scope: { __QUELT_NATIVE__: () => {} }, inside: false },
    { name: "inherited, not own", scope: Object.create({ __QUELT_NATIVE__: {} }), inside: false },
  ];
  for (const { name, scope, inside } of cases) {
    assert.equal(isInsideShell(scope), inside, name);
  }
});

test("the boot bridge also needs an invoke function", () => {
  assert.equal(findNativeBridge({ __QUELT_NATIVE__: {} }), null);
  assert.equal(findNativeBridge({ __QUELT__: { invoke() {} } }), null);
  assert.notEqual(findNativeBridge({ __QUELT_NATIVE__: { invoke() {} } }), null);
});

test("invoke forwards to the global and turns a throw into a rejection", async () => {
  const calls = [];
  const global = {
    invoke(command, args) {
      calls.push([this === global, command, args]);
      if (command === "bad") {
        throw new Error("boom");
      }
      return Promise.resolve(42);
    },
  };
  const bridge = findNativeBridge({ __QUELT_NATIVE__: global });
  assert.equal(await bridge.invoke("good", { a: 1 }), 42);
  await assert.rejects(bridge.invoke("bad"), /boom/);
  assert.deepEqual(calls, [
    [true, "good", { a: 1 }],
    [true, "bad", undefined],
  ]);
});
