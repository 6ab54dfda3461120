import assert from "node:assert/strict";
import { test } from "node:test";

import { sanitizeZoom, ZOOM_STEPS, ZoomController, zoomInFrom, zoomKeyAction, zoomOutFrom } from "../src/core/zoom.js";
import { FakeNative, settle } from "./fakes.mjs";

test("zoom values are limited to 0.8..2 and rounded to two decimals", () => {
  const cases = [
    [1, 1],
    [1.25, 1.25],
    [3, 2],
    [0.3, 0.8],
    [1.33333, 1.33],
    [1.234, 1.23],
    ["1.5", 1.5],
    ["x", 1],
    ["", 1],
    [null, 1],
    [undefined, 1],
    [NaN, 1],
    [Infinity, 1],
    [-Infinity, 1],
    [{}, 1],
  ];
  for (const [value, expected] of cases) {
    assert.equal(sanitizeZoom(value), expected, String(value));
  }
});

test("zoom steps up and down", () => {
  assert.deepEqual([...ZOOM_STEPS], [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2]);
  const cases = [
    // current, in, out
    [1, 1.1, 0.9],
    [0.8, 0.9, 0.8],
    [2, 2, 1.75],
    [1.3, 1.5, 1.25],
    [1.1005, 1.25, 1],
    [1.0995, 1.25, 1],
    [0.5, 0.8, 0.8],
    [5, 2, 2],
  ];
  for (const [current, up, down] of cases) {
    assert.equal(zoomInFrom(current), up, `in from ${current}`);
    assert.equal(zoomOutFrom(current), down, `out from ${current}`);
  }
});

const key = (fields) => ({ key: "", code: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...fields });

test("zoom keys", () => {
  const cases = [
    [{ key: "=", ctrlKey: true }, false, "in"],
    [{ key: "+", ctrlKey: true, shiftKey: true }, false, "in"],
    [{ key: "+", code: "NumpadAdd", ctrlKey: true }, false, "in"],
    [{ key: "-", ctrlKey: true }, false, "out"],
    [{ key: "_", ctrlKey: true, shiftKey: true }, false, "out"],
    [{ key: "-", code: "NumpadSubtract", ctrlKey: true }, false, "out"],
    [{ key: "0", ctrlKey: true }, false, "reset"],
    [{ key: "Insert", code: "Numpad0", ctrlKey: true }, false, "reset"],
    [{ key: ")", code: "Digit0", ctrlKey: true, shiftKey: true }, false, null],
    [{ key: "0", ctrlKey: true, shiftKey: true }, false, null],
    [{ key: "=", ctrlKey: true, altKey: true }, false, null],
    [{ key: "=", ctrlKey: true, metaKey: true }, false, null],
    [{ key: "=" }, false, null],
    [{ key: "=", metaKey: true }, false, null],
    [{ key: "=", metaKey: true }, true, "in"],
    [{ key: "=", ctrlKey: true }, true, null],
    [{ key: "a", ctrlKey: true }, false, null],
  ];
  for (const [fields, mac, expected] of cases) {
    assert.equal(zoomKeyAction(key(fields), mac), expected, JSON.stringify(fields) + (mac ? " mac" : ""));
  }
});

test("zoom calls are queued, each from the zoom the previous one left", async () => {
  const native = new FakeNative();
  native.hold("set_interface_zoom");
  const applied = [];
  const zoom = new ZoomController(native, (z) => applied.push(z));
  const done = Promise.all([zoom.act("in"), zoom.act("in"), zoom.act("in")]);
  await settle();
  assert.equal(native.pending("set_interface_zoom").length, 1, "one call at a time");
  for (const expected of [1.1, 1.25, 1.5]) {
    await settle();
    assert.deepEqual(native.pending("set_interface_zoom")[0].args, { zoom: expected });
    native.release("set_interface_zoom", expected);
  }
  await done;
  assert.deepEqual(applied, [1.1, 1.25, 1.5]);
  assert.equal(zoom.zoom, 1.5);
});

test("zoom replies are limited; a failure keeps the previous zoom", async () => {
  const replies = [3, "nonsense", { reject: "the web view refused" }, 0.85];
  const native = new FakeNative({ set_interface_zoom: () => replies.shift(), get_interface_zoom: 1.757 });
  const applied = [];
  const zoom = new ZoomController(native, (z, fromShell) => applied.push(fromShell ? z : `stored ${z}`));
  await zoom.load();
  assert.equal(zoom.zoom, 1.76);
  await zoom.setTo(2);
  assert.equal(zoom.zoom, 2, "reply 3 leaves the page at 2");
  await zoom.act("out");
  assert.equal(zoom.zoom, 1, "a reply that is no number is taken as 1");
  await zoom.act("in");
  assert.equal(zoom.zoom, 1, "failure: unchanged");
  await zoom.act("reset");
  assert.deepEqual(native.argsOf("set_interface_zoom"), [{ zoom: 2 }, { zoom: 1.75 }, { zoom: 1.1 }, { zoom: 1 }]);
  assert.deepEqual(applied, ["stored 1.76", 2, 1, 0.85]);

  const failing = new ZoomController(new FakeNative({ get_interface_zoom: { reject: "no" } }), () => assert.fail());
  await failing.load();
  assert.equal(failing.zoom, 1);
});
