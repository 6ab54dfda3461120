// A fresh home whose keyring cannot be read, as a user meets it: the real program
// (quelt-mail-test) against the loopback test service must show the locked-keys screen, with
// the code in its reference line, whether the keyring is locked or there is no Secret Service
// at all.
//
// usage: node keyring_screens.mjs <quelt-mail-test> <quelt-test-service> <screenshot folder> <case>
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { WebDriver } from "./webdriver_client.mjs";
import { TestService } from "./test_service.mjs";

const [program, serviceBinary, shots, name] = process.argv.slice(2);

// A home of this case's own: no identity, no key files, nothing in the web view's storage. It
// lies inside the script's home, which the script removes (the web processes may still write).
const home = mkdtempSync(join(dirname(process.env.XDG_DATA_HOME), `${name}-`));
for (const [variable, folder] of [["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"]]) {
  process.env[variable] = join(home, folder);
}
mkdirSync(shots, { recursive: true });

const service = await TestService.start(serviceBinary, ["--idle-seconds", "120"]);
const driver = await WebDriver.start();
try {
  await driver.newSession(program, ["--automation", ...service.programArgs()]);
  await driver.waitFor("return typeof window.__QUELT_NATIVE__ === 'object' && document.querySelector('[data-testid=nav-account]') !== null",
                       "the application and its bridge");
  await driver.execute("document.querySelector('[data-testid=nav-account]').click()");
  const shown = await driver.waitFor(`const error = document.querySelector('[data-testid=pair-error]');
    return error === null ? null : { kind: error.dataset.kind, text: error.textContent,
      reference: document.querySelector('[data-testid=pair-reference]').textContent };`, "the pairing error screen");
  await driver.screenshot(join(shots, `${name}.png`));
  assert.deepEqual({ kind: shown.kind, reference: shown.reference },
                   { kind: "locked_keys", reference: "Reference: keys:keychain_unavailable" }, shown.text);
  // What the page was told carries the code and the store's reason.
  const reply = await driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__QUELT_NATIVE__.invoke("device_get_pubkeys", {}).then((v) => done("ok"), (e) => done(String(e)));`);
  assert.match(reply, /^keychain_unavailable: /);
  console.log(`ok ${name}: the locked-keys screen (${reply})`);
  assert.equal((await service.received()).filter((r) => r.target.startsWith("/api/core/v1/auth/device/code")).length, 0,
               "no pairing code was asked for");
} catch (error) {
  await driver.screenshot(join(shots, `${name}-failure.png`)).catch(() => undefined);
  throw error;
} finally {
  await driver.stop();
  await service.stop();
}
