// Links in the application's own page, driven through WebKitWebDriver with real clicks on real
// anchors: an outside link or a mail link opens the link dialog and, once confirmed, reaches the
// system opener; refused and handed-off navigations (blob and data addresses, downloads) leave
// the page and its commands working; outside links, however they are followed (a click, a
// scripted click, location.assign, a new window), never send a request.
//
// usage: node navigation.mjs <quelt-mail-test> <quelt-test-service> <screenshot.png>
// Environment: QUELT_E2E_OPENED (the stand-in opener's record), QUELT_E2E_DOWNLOADS.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile, readdir } from "node:fs/promises";
import { WebDriver } from "./webdriver_client.mjs";
import { TestService } from "./test_service.mjs";

const [program, serviceBinary, screenshot] = process.argv.slice(2);
const opened = process.env.QUELT_E2E_OPENED;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Outside links point here; any request that arrives is a leak.
const leaks = [];
const server = createServer((request, response) => {
  leaks.push(`${request.method} ${request.url}`);
  response.end("outside");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const outside = `http://127.0.0.1:${server.address().port}`;

// Each case starts on a freshly loaded page, so that one case's fault cannot hide or cause
// another's; a failed case is reported and the next one still runs.
const failures = [];
let cases = 0;
async function step(name, body) {
  const started = Date.now();
  try {
    if (cases++ > 0) await reloadPage();
    await body();
    console.log(`ok ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}: ${error.message}`);
  }
}

const service = await TestService.start(serviceBinary, ["--idle-seconds", "240"]);
const driver = await WebDriver.start();

// A command of the program and a device command guarded by the page: both must answer.
const COMMANDS = `
  const done = arguments[arguments.length - 1];
  const call = (name, args) => window.__QUELT_NATIVE__.invoke(name, args)
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  Promise.all([call("get_interface_zoom", {}), call("device_get_pubkeys", {})]).then(done);`;

let appUrl = null;
const READY = "return typeof window.__QUELT_NATIVE__ === 'object' && document.querySelector('[data-testid=nav-account]') !== null";

async function reloadPage() {
  await driver.execute("window.__e2eBeforeReload = true; location.reload()");
  await driver.waitFor(`return window.__e2eBeforeReload === undefined && (() => { ${READY} })()`, "the reloaded page");
}

async function commandsAnswer() {
  const [zoom, keys] = await driver.executeAsync(COMMANDS);
  assert.equal(zoom.ok, true, `get_interface_zoom: ${zoom.error}`);
  assert.equal(keys.ok, true, `device_get_pubkeys: ${keys.error}`);
  assert.equal(await driver.execute("return location.href"), appUrl, "the application's page stayed");
}

// Puts a real element into the page (fixed at the top left, above everything) and returns its
// selector; `attributes` become its attributes, `text` its text.
let made = 0;
async function place(tag, attributes, text = "link") {
  const id = `e2e-target-${++made}`;
  await driver.execute(`
    document.querySelectorAll("[data-e2e-target]").forEach((old) => old.remove());
    const element = document.createElement(arguments[0]);
    for (const [name, value] of Object.entries(arguments[1])) element.setAttribute(name, value);
    element.id = arguments[2];
    element.dataset.e2eTarget = "";
    element.textContent = arguments[3];
    element.style.cssText = "position:fixed;top:4px;left:4px;z-index:2147483647;padding:12px;background:#ff0;font-size:20px";
    document.body.appendChild(element);`, [tag, attributes, id, text]);
  return `#${id}`;
}

// A blob address of the page (made in the page, as the application makes them).
const blobUrl = (type) => driver.execute(
  "return URL.createObjectURL(new Blob(['blob body'], { type: arguments[0] }))", [type]);

const dialogDetail = () => driver.execute(`
  const dialog = document.querySelector("[data-testid=dialog]");
  return dialog === null ? null : document.querySelector("[data-testid=dialog-detail]")?.textContent ?? "";`);

// Waits for the link dialog about `url`, answers it with a click and waits until it is gone.
async function answerDialog(url, button) {
  await driver.waitFor(`return document.querySelector("[data-testid=dialog-detail]")?.textContent === ${JSON.stringify(url)}`,
                       `the link dialog for ${url}`, 15000);
  await driver.click(`[data-testid=dialog-${button}]`);
  await driver.waitFor("return document.querySelector('[data-testid=dialog]') === null", "the dialog to close", 10000);
}

async function openedLinks() {
  return (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);
}

async function waitOpened(url) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if ((await openedLinks()).includes(url)) return;
    await sleep(100);
  }
  assert.fail(`the system opener never got ${url}; it got ${JSON.stringify(await openedLinks())}`);
}

try {
  await driver.newSession(program, ["--automation", ...service.programArgs()]);
  await driver.waitFor(READY, "the application and its bridge");
  appUrl = await driver.execute("return location.href");
  await commandsAnswer();

  // Links the user confirms: the dialog, the opener, and the page's commands afterwards.
  for (const [name, url] of [
    ["an https link", "https://outside.invalid/clicked?x=1"],
    ["a mail link", "mailto:ann@example.invalid?subject=Hello"],
  ]) {
    await step(`${name}: clicked, confirmed, handed to the system opener; commands still answer`, async () => {
      await driver.click(await place("a", { href: url }));
      await answerDialog(url, "confirm");
      await waitOpened(url);
      await commandsAnswer();
    });
  }

  // Navigations that are refused or handed off as downloads.
  const refusals = [
    ["location.href set to a blob address", async () => {
      const blob = await blobUrl("application/octet-stream");
      await driver.execute("location.href = arguments[0]", [blob]);
    }],
    ["location.href set to a data address", async () => {
      await driver.execute("location.href = 'data:text/html,<p>data page</p>'");
    }],
    ["a blob link without download clicked", async () => {
      await driver.click(await place("a", { href: await blobUrl("application/octet-stream") }));
    }],
    ["a download whose name holds a line break clicked", async () => {
      await driver.click(await place("a", { href: await blobUrl("application/octet-stream"), download: "two\nlines.txt" }));
    }],
  ];
  for (const [name, act] of refusals) {
    await step(`${name}: the page stays and its commands answer`, async () => {
      await act();
      await sleep(1500);  // time for the navigation or download to be refused or handed off
      await commandsAnswer();
    });
  }
  await step("after all that a confirmed link still reaches the opener", async () => {
    const url = "https://outside.invalid/after-refusals";
    await driver.click(await place("a", { href: url }));
    await answerDialog(url, "confirm");
    await waitOpened(url);
  });

  // Outside links followed in every way a page can: reported, never requested.
  const follows = [
    ["a real click on an outside link", "/plain-click", async (url) => {
      await driver.click(await place("a", { href: url }));
    }],
    ["a scripted click on an outside link", "/clicked-link", async (url) => {
      const selector = await place("a", { href: url });
      await driver.execute("document.querySelector(arguments[0]).click()", [selector]);
    }],
    ["location.assign of an outside address", "/assigned", async (url) => {
      await driver.execute("location.assign(arguments[0])", [url]);
    }],
    ["a target=_blank link clicked", "/blank-target", async (url) => {
      await driver.click(await place("a", { href: url, target: "_blank" }));
    }],
    ["window.open from a clicked button", "/window-open", async (url) => {
      // The page's policy refuses inline handlers: the listener comes from a script.
      const selector = await place("button", {}, "open");
      await driver.execute("document.querySelector(arguments[0]).addEventListener('click', () => window.open(arguments[1]))",
                           [selector, url]);
      await driver.click(selector);
    }],
  ];
  for (const [name, path, follow] of follows) {
    await step(`${name}: reported to the page, no request leaves`, async () => {
      const url = `${outside}${path}`;
      const before = leaks.length;
      await follow(url);
      await answerDialog(url, "cancel");
      await sleep(500);
      assert.deepEqual(leaks.slice(before), [], "requests reached the outside server");
      await commandsAnswer();
    });
  }

  const files = await readdir(process.env.QUELT_E2E_DOWNLOADS);
  assert.ok(!files.some((name) => name.includes("\n")), `a download named with a line break: ${JSON.stringify(files)}`);
  await driver.screenshot(screenshot).catch(() => {});
  assert.deepEqual(failures, [], `${failures.length} of ${cases} cases failed`);
  console.log("navigation: passed");
} catch (error) {
  await driver.screenshot(screenshot).catch(() => {});
  console.error(`FAIL: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await driver.stop();
  await service.stop();
  server.close();
}
