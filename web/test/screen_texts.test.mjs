// What the device screens say: the keyring failures told apart by the store's own reason (the
// texts below are what the native side answers on this desktop), the sentence each pairing
// problem shows in every language, and the banner above the inbox.
import assert from "node:assert/strict";
import { test } from "node:test";

import { classifyKeysFailure } from "../src/core/device/login.js";
import { accountBanner, pairingOffersRestart, pairingProblemText } from "../src/core/device/screen_texts.js";
import { de } from "../src/core/i18n/de.js";
import { en } from "../src/core/i18n/en.js";
import { translator } from "../src/core/i18n.js";

const UNAVAILABLE =
  "keychain_unavailable: the system keychain could not be read, so this device's keys cannot be unlocked: Couldn't access platform secure storage: ";
const UNAVAILABLE_END = ". Your existing keys were left untouched. Unlock the system keychain and try again.";
const STORE_FAILED =
  "keychain_store_failed: secure key storage is unavailable, so Quelt Mail cannot protect this device's keys: keyring set wrap: ";
const STORE_FAILED_END =
  ". Turn on your system keychain (Credential Manager on Windows, Keychain on macOS, or a Secret Service provider such as GNOME Keyring or KeePassXC on Linux), then try again.";

test("keyring failures are told apart by the store's reason", () => {
  const cases = [
    [UNAVAILABLE + "The name org.freedesktop.secrets was not provided by any .service files" + UNAVAILABLE_END, "no_keyring_service"],
    [UNAVAILABLE + "Could not connect: No such file or directory" + UNAVAILABLE_END, "no_keyring_service"],
    [UNAVAILABLE + "Cannot autolaunch D-Bus without X11 $DISPLAY" + UNAVAILABLE_END, "no_keyring_service"],
    [UNAVAILABLE + "the keyring is locked" + UNAVAILABLE_END, "locked_keys"],
    // Another platform's store that cannot be reached keeps the locked-keys class.
    [UNAVAILABLE + "A specified logon session does not exist. It may already have been terminated." + UNAVAILABLE_END, "locked_keys"],
    // The first answer after the creation prompt was cancelled, and every later one in that launch.
    [STORE_FAILED + "Platform secure storage failure: Object does not exist at path “/org/freedesktop/secrets/collection/login”" + STORE_FAILED_END, "keyring_not_created"],
    [STORE_FAILED + "Couldn't access platform secure storage: the keyring could not be created" + STORE_FAILED_END, "keyring_not_created"],
    [STORE_FAILED + "Platform secure storage failure: the store refused the item" + STORE_FAILED_END, "no_secure_storage"],
    ["keychain_store_failed: no keyring", "no_secure_storage"],
    ["keychain_unavailablex: the keyring is locked", "generic"],
    ["device_get_pubkeys is not available in this build", "unsupported"],
  ];
  for (const [text, kind] of cases) assert.equal(classifyKeysFailure(text), kind, text);
});

const PROBLEMS = [
  "locked_keys",
  "no_keyring_service",
  "keyring_not_created",
  "no_secure_storage",
  "unsupported",
  "generic",
  "unreachable",
  "service_error",
  "vault_locked",
  "vault_unreadable",
  "envelope_refused",
];

test("every pairing problem has a sentence of its own in every language, and says what helps", () => {
  const seen = new Map();
  for (const problem of PROBLEMS) {
    const key = pairingProblemText(problem);
    assert.ok(key in en && key in de, problem);
    // Only the two that a person meets the same way share a sentence.
    if (problem !== "unsupported") {
      assert.ok(!seen.has(key) || seen.get(key) === "unsupported", `${problem} and ${seen.get(key)} share ${key}`);
    }
    seen.set(key, problem);
    assert.notEqual(de[key], en[key], problem);
    // A way out: try again, start, create, unlock, update or restart.
    assert.match(en[key], /try again|Try again|Start one|Create|Unlock|Update|restart/, problem);
  }
  const t = translator("en");
  assert.match(t(pairingProblemText("no_keyring_service")), /^No keyring service is running/);
  assert.doesNotMatch(t(pairingProblemText("no_keyring_service")), /locked/);
  assert.match(t(pairingProblemText("keyring_not_created")), /prompt was cancelled/);
  assert.doesNotMatch(t(pairingProblemText("keyring_not_created")), /offers no secure key storage/);
  assert.match(t(pairingProblemText("unreachable")), /^The service cannot be reached/);
  assert.match(translator("de")(pairingProblemText("unreachable")), /nicht erreichbar/);
  // A refused prompt is asked again only by a new launch: that screen offers one, no other does.
  assert.deepEqual(PROBLEMS.filter(pairingOffersRestart), ["keyring_not_created"]);
});

test("the banner above the inbox says why the account is not open", () => {
  const cases = [
    [{ screen: "unlock", deviceId: "d", failed: false, stuck: false }, "Quelt Mail is locked. Enter your PIN on the Account page to open your account.", "Unlock"],
    [{ screen: "pairing" }, "This device is not signed in.", "Open account"],
    [{ screen: "waiting", retryAt: 0, reason: "x" }, "This device is paired, but the service cannot be reached right now. Quelt Mail keeps trying and signs in when it can.", "Open account"],
    [{ screen: "unsupported", detail: "x" }, "This build of Quelt Mail cannot sign in with this device.", "Open account"],
    [{ screen: "signed_in", accountId: "a", email: null, deviceId: "d" }, null, null],
    [{ screen: "checking" }, null, null],
    [{ screen: "outside" }, null, null],
  ];
  const t = translator("en");
  for (const [screen, text, action] of cases) {
    const banner = accountBanner(screen);
    assert.equal(banner === null ? null : t(banner.text), text, screen.screen);
    assert.equal(banner === null ? null : t(banner.action), action, screen.screen);
  }
  const locked = accountBanner({ screen: "unlock", deviceId: "d", failed: false, stuck: false });
  assert.match(translator("de")(locked.text), /gesperrt/);
});
