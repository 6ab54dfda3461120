import assert from "node:assert/strict";
import { test } from "node:test";

import { sendBootSignals } from "../src/boot_signals.js";

function fakeBridge(failing = new Set()) {
  const sent = [];
  return {
    sent,
    invoke(command) {
      sent.push(command);
      return failing.has(command) ? Promise.reject(new Error("refused")) : Promise.resolve(null);
    },
  };
}

test("ready goes out at once, painted only at the first paint and only once", () => {
  const bridge = fakeBridge();
  let paint;
  sendBootSignals(bridge, (painted) => {
    paint = painted;
  });
  assert.deepEqual(bridge.sent, ["frontend_ready"]);
  paint();
  paint();
  assert.deepEqual(bridge.sent, ["frontend_ready", "frontend_painted"]);
});

test("a page that cannot observe paint sends painted at once", () => {
  const bridge = fakeBridge();
  sendBootSignals(bridge, (painted) => painted());
  assert.deepEqual(bridge.sent, ["frontend_ready", "frontend_painted"]);
});

test("refused signals are swallowed", async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    const bridge = fakeBridge(new Set(["frontend_ready", "frontend_painted"]));
    sendBootSignals(bridge, (painted) => painted());
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.deepEqual(bridge.sent, ["frontend_ready", "frontend_painted"]);
    assert.deepEqual(unhandled, []);
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
});
