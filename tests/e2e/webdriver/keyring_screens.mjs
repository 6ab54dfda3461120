// A fresh home whose keyring cannot be used, as a user meets it: the real program
// (quelt-mail-test) against the loopback test service must say why on its pairing screen, with
// the code in its reference line, and ask the service for no pairing code:
//   no_secret_service      no Secret Service on the bus at all: no keyring service is running
//   locked_keyring         the keyring is locked and its unlock prompt is dismissed
//   no_default_collection  the keyring has no default collection and the prompt that would
//                          create one is dismissed; "Try again" then answers at once, without
//                          asking again, and the screen says so
//
// usage: node keyring_screens.mjs <quelt-mail-test> <quelt-test-service> <screenshot folder> <case>
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { WebDriver } from "./webdriver_client.mjs";
import { TestService } from "./test_service.mjs";

const [program, serviceBinary, shots, name] = process.argv.slice(2);

const CASES = {
  no_secret_service: {
    kind: "no_keyring_service",
    reference: "Reference: keys:keychain_unavailable",
    text: /^No keyring service is running on this desktop/,
    reply: /^keychain_unavailable: /,
  },
  locked_keyring: {
    kind: "locked_keys",
    reference: "Reference: keys:keychain_unavailable",
    text: /^The system keyring is locked/,
    reply: /^keychain_unavailable: /,
  },
  no_default_collection: {
    kind: "keyring_not_created",
    reference: "Reference: keys:keychain_store_failed",
    text: /prompt was cancelled/,
    reply: /^keychain_store_failed: /,
    retry: true,
  },
};
const expected = CASES[name];
if (expected === undefined) throw new Error(`no such case: ${name}`);

// A home of this case's own: no identity, no key files, nothing in the web view's storage. It
// lies inside the script's home, which the script removes (the web processes may still write).
const home = mkdtempSync(join(dirname(process.env.XDG_DATA_HOME), `${name}-`));
for (const [variable, folder] of [["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"]]) {
  process.env[variable] = join(home, folder);
}
mkdirSync(shots, { recursive: true });

const errorScreen = () => driver.waitFor(`const error = document.querySelector('[data-testid=pair-error]');
    return error === null ? null : { kind: error.dataset.kind, text: error.textContent,
      reference: document.querySelector('[data-testid=pair-reference]').textContent,
      restart: document.querySelector('[data-testid=pair-restart]') !== null };`, "the pairing error screen");

function check(shown) {
  assert.deepEqual({ kind: shown.kind, reference: shown.reference }, { kind: expected.kind, reference: expected.reference }, shown.text);
  assert.match(shown.text, expected.text);
  // Only a cancelled creation prompt needs a new launch to be asked again.
  assert.equal(shown.restart, expected.kind === "keyring_not_created", shown.text);
}

const service = await TestService.start(serviceBinary, ["--idle-seconds", "120"]);
const driver = await WebDriver.start();
try {
  await driver.newSession(program, ["--automation", ...service.programArgs()]);
  await driver.waitFor("return typeof window.__QUELT_NATIVE__ === 'object' && document.querySelector('[data-testid=nav-account]') !== null",
                       "the application and its bridge");
  await driver.click("[data-testid=nav-account]");
  check(await errorScreen());
  await driver.screenshot(join(shots, `${name}.png`));
  if (expected.retry) {
    // Nothing changed in the keyring: the retry fails the same way, at once and without a prompt.
    // The account page's screens from here on, so that the retry's own answer is what is read.
    await driver.execute(`window.__screens = [];
      const page = document.querySelector('[data-testid=account]');
      new MutationObserver(() => window.__screens.push(page.dataset.screen)).observe(page, { attributes: true, attributeFilter: ['data-screen'] });`);
    await driver.click("[data-testid=pair-retry]");
    await driver.waitFor(`return window.__screens.includes('checking') && window.__screens.at(-1) === 'pairing' &&
      document.querySelector('[data-testid=pair-error]') !== null;`, "the retry's answer");
    check(await errorScreen());
  }
  // What the page was told carries the code and the store's reason.
  const reply = await driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__QUELT_NATIVE__.invoke("device_get_pubkeys", {}).then((v) => done("ok"), (e) => done(String(e)));`);
  assert.match(reply, expected.reply);
  console.log(`ok ${name}: the ${expected.kind} screen (${reply})`);
  assert.equal((await service.received()).filter((r) => r.target.startsWith("/api/core/v1/auth/device/code")).length, 0,
               "no pairing code was asked for");
} catch (error) {
  await driver.screenshot(join(shots, `${name}-failure.png`)).catch(() => undefined);
  throw error;
} finally {
  await driver.stop();
  await service.stop();
}
