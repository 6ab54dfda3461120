// The sign-in flows of the real program (quelt-mail-test) against the loopback test service, as a
// user meets them, driven through WebKitWebDriver: pairing, signing in, the sync socket,
// restarts, a locked keyring, the app lock, signing out, a refused device, a service that is
// down, the relay, an expired session, the system's notification settings and the mail
// bridge's hand-over (also with no bridge installed), removing the account, a vault that does
// not open, erasing the pairing and a service that cannot be reached for a pairing code. Every
// click is a WebDriver element click. One program home for the whole run; each screen is kept
// as a screenshot.
//
// usage: node loopback_flows.mjs <quelt-mail-test> <quelt-test-service> <keyring_control>
//                                <screenshot folder> <keyring password>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { WebDriver } from "./webdriver_client.mjs";
import { TestService } from "./test_service.mjs";

const [program, serviceBinary, keyringControl, shots, keyringPassword] = process.argv.slice(2);
const dataFolder = join(process.env.XDG_DATA_HOME, "com.queltmail.desk");
const PASSPHRASE = "correct horse battery staple";  // the test service's account passphrase
const PIN = "482915";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const service = await TestService.start(serviceBinary, ["--idle-seconds", "240"]);
const driver = await WebDriver.start();
await rm(shots, { recursive: true, force: true });
await mkdir(shots, { recursive: true });

async function step(name, body) {
  const started = Date.now();
  await body();
  console.log(`ok ${name} (${Date.now() - started} ms)`);
}

// ----- the program -----

// The program the driver started (its only child), so that a restart can wait for its end.
function programPid() {
  try {
    return execFileSync("pgrep", ["-P", String(driver.process.pid)], { encoding: "utf8" }).trim().split("\n")[0] || null;
  } catch {
    return null;
  }
}

const running = (pid) => {
  try {
    process.kill(Number(pid), 0);
    return true;
  } catch {
    return false;
  }
};

async function launch() {
  await driver.newSession(program, ["--automation", ...service.programArgs()]);
  await driver.waitFor("return typeof window.__QUELT_NATIVE__ === 'object' && document.querySelector('[data-testid=nav-account]') !== null",
                       "the application and its bridge");
  await driver.click("[data-testid=nav-account]");
}

// Ends the program as the driver does and waits until it is gone (one instance at a time).
async function quit() {
  const pid = programPid();
  try {
    await driver.deleteSession();
  } catch {
    // WebKitWebDriver ends the program and may answer "no such window" as it goes.
  }
  const deadline = Date.now() + 20000;
  while (pid !== null && running(pid)) {
    if (Date.now() > deadline) throw new Error("the program did not end");
    await sleep(100);
  }
}

async function restart() {
  await quit();
  await launch();
}

// The account page's screen once it is `name` (and `extra` holds), or a timeout.
function screen(name, extra = "true", timeoutMs = 30000) {
  return driver.waitFor(`const page = document.querySelector('[data-testid=account]');
    return page !== null && page.dataset.screen === ${JSON.stringify(name)} && (${extra}) ? page.innerText : null;`,
                        `the ${name} screen`, timeoutMs);
}

const shownCode = () => screen("pairing", "document.querySelector('[data-testid=pair-code]') !== null")
  .then(() => driver.execute("return document.querySelector('[data-testid=pair-code]').textContent"));

const signedInDevice = async () => {
  await screen("signed_in");
  return driver.execute("return document.querySelector('[data-testid=account-signed-in] dd.mono').textContent");
};

const appLockOn = () => driver.execute("return document.querySelector('[data-testid=app-lock]').dataset.on");

async function setPins(pin, repeat) {
  await driver.type("[data-testid=app-lock-pin]", pin);
  await driver.type("[data-testid=app-lock-repeat]", repeat);
}

async function unlockWith(pin) {
  await driver.type("[data-testid=unlock-pin]", pin);
  await driver.click("[data-testid=account-unlock] button[type=submit]");
}

// A confirmation dialog answered as the user does.
async function confirmDialog(name) {
  await driver.waitFor("return document.querySelector('[data-testid=dialog]') !== null", "the confirmation dialog");
  await shot(name);
  await driver.click("[data-testid=dialog-confirm]");
}

const openSettings = async (section) => {
  await driver.click("[data-testid=nav-settings]");
  await driver.click(`[data-testid=section-${section}]`);
  await driver.waitFor(`return document.querySelector('[data-testid=settings]')?.dataset.section === '${section}'`, `the ${section} settings`);
};

const openAccount = () => driver.click("[data-testid=nav-account]");

// The text of the error message that `needle` (a RegExp source) finds, or a timeout.
const errorToast = (needle) => driver.waitFor(`return [...document.querySelectorAll('.toast-error .toast-text')]
  .map((e) => e.textContent).find((text) => new RegExp(${JSON.stringify(needle)}).test(text)) ?? null;`, `a message matching ${needle}`);

// What the program handed the desktop: stand-in handlers write their arguments to files.
const applications = join(process.env.XDG_DATA_HOME, "applications");
async function standIn(desktopId, recordFile, mime = null) {
  await mkdir(applications, { recursive: true });
  const script = join(process.env.XDG_DATA_HOME, `${desktopId}.sh`);
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$@" > '${recordFile}'\n`, { mode: 0o755 });
  await writeFile(join(applications, desktopId), ["[Desktop Entry]", "Type=Application", `Name=${desktopId}`,
    `Exec=${script}${mime === null ? "" : " %u"}`, ...(mime === null ? [] : [`MimeType=${mime};`]), ""].join("\n"));
  if (mime !== null) {
    execFileSync("xdg-mime", ["default", desktopId, mime]);
  }
}

async function waitForFile(path, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const text = await readFile(path, "utf8").catch(() => null);
    if (text !== null && text !== "") return text;
    if (Date.now() > deadline) throw new Error(`nothing arrived: ${what}`);
    await sleep(100);
  }
}

const syncState = () => driver.execute("return document.querySelector('[data-testid=sync-state]')?.textContent ?? null");

const shot = async (name) => {
  // Two animation frames: the screen's last change is painted, not only in the DOM.
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  await sleep(300);
  await driver.screenshot(join(shots, `${name}.png`));
  console.log(`screenshot ${join(shots, `${name}.png`)}`);
};

// ----- what the program keeps -----

function busctl(...args) {
  return JSON.parse(execFileSync("busctl", ["--user", "--json=short", ...args], { encoding: "utf8" })).data;
}

// The keyring's items by their attributes (values are not read).
function keyringItems() {
  const items = busctl("get-property", "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                       "org.freedesktop.Secret.Collection", "Items");
  return items.map((path) => JSON.stringify(busctl("get-property", "org.freedesktop.secrets", path,
                                                   "org.freedesktop.Secret.Item", "Attributes"))).sort();
}

// The program's own files in its data folder (the web view's storage and the logs aside).
async function deviceFiles() {
  const entries = await readdir(dataFolder, { withFileTypes: true });
  return entries.filter((e) => e.isFile() && !e.name.endsWith(".log")).map((e) => e.name).sort();
}

async function fileContents(names) {
  return Promise.all(names.map((name) => readFile(join(dataFolder, name)).then((b) => b.toString("base64"))));
}

// Every file under the program's data, config and cache folders (the web view's storage too).
async function allFiles(folder = process.env.XDG_DATA_HOME, out = []) {
  for (const entry of await readdir(folder, { withFileTypes: true }).catch(() => [])) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) await allFiles(path, out);
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

async function filesHolding(secret) {
  const needle = Buffer.from(secret);
  const found = [];
  for (const base of [process.env.XDG_DATA_HOME, process.env.XDG_CONFIG_HOME, process.env.XDG_CACHE_HOME]) {
    for (const path of await allFiles(base)) {
      const bytes = await readFile(path).catch(() => Buffer.alloc(0));
      if (bytes.includes(needle)) found.push(path);
    }
  }
  return found;
}

const pageStorage = () => driver.execute(
  "return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))");

// The access token the page last sent on the sync socket.
async function lastSocketToken() {
  const auths = (await service.received()).filter((r) => r.method === "WS" && r.body.includes("\"auth\""));
  return auths.length === 0 ? null : JSON.parse(auths.at(-1).body).token;
}

const requested = async (method, path) =>
  (await service.received()).filter((r) => r.method === method && r.target.split("?")[0] === `/api${path}`).length;

// What the device told the service in its last pairing-code request.
async function lastCodeRequest() {
  const requests = (await service.received()).filter((r) => r.method === "POST" && r.target === "/api/core/v1/auth/device/code");
  return requests.length === 0 ? null : JSON.parse(requests.at(-1).body);
}
const deviceKey = async () => (await driver.executeAsync(`const done = arguments[arguments.length - 1];
  window.__QUELT_NATIVE__.invoke("device_get_pubkeys", {}).then((keys) => done(keys.ed25519_pk), (e) => done("failed: " + e));`));
const lastCodeKey = async () => (await lastCodeRequest())?.ed25519_pk ?? null;
const machineName = async () => (await lastCodeRequest())?.machine_name ?? null;

async function confirm(code) {
  return service.control("POST", `/confirm?code=${encodeURIComponent(code)}`);
}

// ----- the flows -----

let deviceId = null;
let unpaired = null;
let firstMachineName = null;
try {
  await launch();

  await step("first start: a pairing code is shown and the service holds it", async () => {
    const code = await shownCode();
    assert.match(code, /^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    const held = (await service.control("GET", "/state")).codes.find((c) => c.code === code);
    assert.equal(held?.status, "pending");
    assert.ok(held.seconds_left > 500);
    await shot("pairing");
    unpaired = { keyring: keyringItems(), files: await deviceFiles() };
    firstMachineName = await machineName();
    assert.ok(firstMachineName);
  });

  await step("the service confirms the code: the device unseals its envelope, logs in and shows signed in", async () => {
    const code = await shownCode();
    const confirmed = await confirm(code);
    deviceId = await signedInDevice();
    assert.equal(deviceId, confirmed.device_id);
    assert.match(await screen("signed_in"), /tester@quelt\.invalid/);
    assert.equal(await requested("POST", "/core/v1/auth/device/login"), 1);
    // What signing out must remove again: the session slots in the keyring, the refresh token
    // and the stored passphrase on disk.
    assert.ok(keyringItems().length > unpaired.keyring.length, "the session slots are in the keyring");
    const files = await deviceFiles();
    assert.ok(files.includes("auth_refresh.bin"), files.join(" "));
    assert.ok(files.some((name) => /^device_passphrase_[0-9a-f]{32}\.bin$/.test(name)), files.join(" "));
  });

  await step("the sync socket connects, pushed frames appear in the page and move no control", async () => {
    await driver.waitFor("return document.querySelector('[data-testid=sync-state]')?.textContent === 'Connected'", "a live sync socket");
    const controls = () => driver.execute(`return ['app-lock-on', 'provision-bridge', 'sign-out']
      .map((id) => Math.round(document.querySelector('[data-testid=' + id + ']').getBoundingClientRect().top));`);
    const before = await controls();
    // More frames than are kept, one far wider than the window.
    const frames = [...Array(6).keys()].map((i) => JSON.stringify({ type: "mail", id: `loopback-${i}`, note: "x".repeat(i === 3 ? 400 : 10) }));
    for (const frame of frames) {
      assert.deepEqual(await service.control("POST", "/push", frame), { delivered: 1 });
      // The page keeps the first 200 characters of a frame.
      await driver.waitFor(`return [...document.querySelectorAll('ul.frames li')].some((li) => li.textContent === ${JSON.stringify(frame.slice(0, 200))})`,
                           "the pushed frame in the page");
      assert.deepEqual(await controls(), before, "a frame moved the controls");
    }
    assert.equal(await driver.execute("return document.documentElement.scrollWidth <= document.documentElement.clientWidth"), true,
                 "a wide frame widened the page");
    await shot("signed_in");
  });

  await step("no secret in the clear: not in the page's storage, not in any file", async () => {
    const token = await lastSocketToken();
    assert.ok(token, "the socket authenticated with a token");
    const storage = JSON.stringify(await pageStorage());
    for (const secret of [token, PASSPHRASE]) {
      assert.ok(!storage.includes(secret), "a secret in the page's storage");
    }
    // The web view writes its storage behind; what it holds at the end of the run is checked too.
    assert.deepEqual(await filesHolding(PASSPHRASE), []);
    assert.deepEqual(await filesHolding(token), []);
    assert.match(JSON.stringify(await pageStorage()), /"n1:[A-Za-z0-9_-]+"/, "the sealed session passphrase");
  });

  await step("restart: signed in again without pairing", async () => {
    await service.control("POST", "/clear");
    await restart();
    assert.equal(await signedInDevice(), deviceId);
    assert.equal(await requested("POST", "/core/v1/auth/device/code"), 0);
    assert.ok(await requested("POST", "/core/v1/auth/device/login") >= 1);
    await driver.waitFor("return document.querySelector('[data-testid=sync-state]')?.textContent === 'Connected'", "a live sync socket");
  });

  await step("the keyring locked: the locked-keys screen, nothing replaced; unlocked: signed in as before", async () => {
    await quit();
    const files = await deviceFiles();
    const before = { keyring: keyringItems(), contents: await fileContents(files) };
    execFileSync(keyringControl, ["lock"], { stdio: "inherit" });
    await launch();
    await screen("pairing", "document.querySelector('[data-testid=pair-error]')?.dataset.kind === 'locked_keys'");
    assert.match(await driver.execute("return document.querySelector('[data-testid=pair-reference]').textContent"),
                 /^Reference: keys:keychain_unavailable$/);
    await shot("locked_keys");
    assert.deepEqual(await deviceFiles(), files);
    assert.deepEqual(await fileContents(files), before.contents);
    // Unlocked while the screen is up, then "Try again": the same device signs in, and the
    // service is asked for no new pairing code.
    execFileSync(keyringControl, ["unlock", keyringPassword], { stdio: "inherit" });
    assert.deepEqual(keyringItems(), before.keyring);
    await service.control("POST", "/clear");
    assert.equal(await driver.execute("return document.querySelector('[data-testid=account-pairing] button').textContent"), "Try again");
    await driver.click("[data-testid=account-pairing] button");
    assert.equal(await signedInDevice(), deviceId);
    assert.equal(await requested("POST", "/core/v1/auth/device/code"), 0);
    assert.ok(await requested("POST", "/core/v1/auth/device/login") >= 1);
  });

  await step("app lock through the account page: a PIN twice, restart, a wrong PIN refused, the right one signs in", async () => {
    await setPins(PIN, "111111");
    await driver.click("[data-testid=app-lock-on]");
    await screen("signed_in", "/The two PINs are not the same/.test(page.innerText)");
    assert.equal(await appLockOn(), "false");
    // Typing the PIN again takes the complaint away: it spoke of what was typed before.
    await driver.type("[data-testid=app-lock-repeat]", PIN.slice(0, 3));
    await screen("signed_in", "!/The two PINs are not the same/.test(page.innerText)");
    await setPins(PIN, PIN);
    await shot("app_lock_off");
    await driver.click("[data-testid=app-lock-on]");
    await screen("signed_in", "document.querySelector('[data-testid=app-lock]').dataset.on === 'true'");
    await shot("app_lock_on");
    await restart();
    await screen("unlock");
    // The inbox says it is locked (not signed out) and its banner leads to the unlock.
    await driver.click("[data-testid=nav-inbox]");
    const banner = await driver.waitFor(`const banner = document.querySelector('[data-testid=account-banner]');
      return banner === null ? null : banner.innerText;`, "the inbox banner");
    assert.match(banner, /Quelt Mail is locked/);
    assert.doesNotMatch(banner, /not signed in/);
    await shot("inbox_locked");
    await driver.click("[data-testid=account-banner-action]");
    await screen("unlock");
    await shot("unlock");
    await unlockWith("000000");
    await screen("unlock", "document.querySelector('[data-testid=account-unlock] [role=alert]') !== null");
    await unlockWith(PIN);
    assert.equal(await signedInDevice(), deviceId);
  });

  await step("app lock off with its PIN only; after a restart no PIN is asked", async () => {
    await driver.type("[data-testid=app-lock-pin]", "000000");
    await driver.click("[data-testid=app-lock-off]");
    await screen("signed_in", "/That PIN is not right/.test(page.innerText)");
    assert.equal(await appLockOn(), "true");
    await driver.type("[data-testid=app-lock-pin]", PIN);
    await driver.click("[data-testid=app-lock-off]");
    await screen("signed_in", "document.querySelector('[data-testid=app-lock]').dataset.on === 'false'");
    await restart();
    assert.equal(await signedInDevice(), deviceId);
  });

  await step("PIN-locked without the page's PIN record: the unlock screen offers pairing again, which works", async () => {
    await setPins(PIN, PIN);
    await driver.click("[data-testid=app-lock-on]");
    await screen("signed_in", "document.querySelector('[data-testid=app-lock]').dataset.on === 'true'");
    // The page's storage lost its record (a cleared site storage); the native side still holds the lock.
    await driver.execute("localStorage.removeItem('quelt.appLock.' + arguments[0])", [deviceId]);
    await restart();
    await screen("unlock", "document.querySelector('[data-testid=account-unlock-stuck]') !== null");
    await shot("unlock_stuck");
    await driver.click("[data-testid=unlock-forget]");
    const confirmed = await confirm(await shownCode());
    const next = await signedInDevice();
    assert.equal(next, confirmed.device_id);
    assert.notEqual(next, deviceId);
    deviceId = next;
  });

  await step("sign out: the pairing screen, and no session secret left on disk or in the keyring", async () => {
    const token = await lastSocketToken();
    assert.equal(await driver.execute("return document.querySelector('[data-testid=sign-out]').textContent"), "Sign out");
    await driver.click("[data-testid=sign-out]");
    await shownCode();
    assert.deepEqual(keyringItems(), unpaired.keyring);
    assert.deepEqual(await deviceFiles(), unpaired.files);
    const storage = await pageStorage();
    assert.deepEqual(Object.keys(storage).filter((k) => k.startsWith("quelt.session.passphrase")), []);
    await quit();
    assert.deepEqual(await filesHolding(PASSPHRASE), []);
    assert.deepEqual(await filesHolding(token), []);
    assert.deepEqual(keyringItems(), unpaired.keyring);
    assert.deepEqual(await deviceFiles(), unpaired.files);
    await launch();
  });

  await step("after signing out a new code pairs the device again", async () => {
    const confirmed = await confirm(await shownCode());
    deviceId = await signedInDevice();
    assert.equal(deviceId, confirmed.device_id);
  });

  await step("a 401 at login: the device is refused and the pairing screen comes back", async () => {
    // The set-up's login and two more in a row.
    await service.control("POST", "/force?status=401&count=3&path=/core/v1/auth/device/login");
    await restart();
    await shownCode();
    assert.deepEqual((await service.control("GET", "/state")).faults, []);
    // The device id is forgotten; the pairing starts afresh.
    const confirmed = await confirm(await shownCode());
    deviceId = await signedInDevice();
    assert.equal(deviceId, confirmed.device_id);
  });

  await step("the service down: the waiting screen retries on its own; back: signed in", async () => {
    await service.control("POST", "/down");
    await restart();
    const waiting = await screen("waiting", "true", 40000);
    assert.match(waiting, /Next try in 0:(0\d|10)/);
    await shot("waiting");
    // The first retry after 10 s fails too and waits 30 s.
    await screen("waiting", "/Next try in 0:(2\\d|30)/.test(page.innerText)", 30000);
    await service.control("POST", "/up");
    assert.equal(await driver.execute("return document.querySelector('[data-testid=try-now]').textContent"), "Try now");
    await driver.click("[data-testid=try-now]");
    assert.equal(await signedInDevice(), deviceId);
    await driver.waitFor("return document.querySelector('[data-testid=sync-state]')?.textContent === 'Connected'", "a live sync socket");
  });

  const live = () => driver.waitFor("return document.querySelector('[data-testid=sync-state]')?.textContent === 'Connected'", "a live sync socket");

  await step("the settings choose the relay: its origin from the connection info, the sync socket through it; back to direct", async () => {
    await openSettings("general");
    await shot("settings_connection");
    await driver.click("[data-testid=connection-method] option[value=cdn_relay]");
    await driver.waitFor("return localStorage.getItem('quelt.connection.method') === 'cdn_relay'", "the relay chosen");
    assert.equal((await pageStorage())["quelt.connection.relay"], "https://relay.mail.quelt.invalid");
    await openAccount();
    await live();
    await openSettings("general");
    await driver.click("[data-testid=connection-method] option[value=direct]");
    await driver.waitFor("return localStorage.getItem('quelt.connection.method') === 'direct'", "direct again");
    await openAccount();
    await live();
  });

  await step("an expired session leads to the sign-in gate; kept three times in ten minutes, the fourth pairs again", async () => {
    for (let round = 1; round <= 4; round++) {
      const logins = await requested("POST", "/core/v1/auth/device/login");
      // The connection info answers 401 and the one sign-in again is refused too: the session has expired.
      await service.control("POST", "/force?status=401&count=1&path=/core/v1/connection-info");
      await service.control("POST", "/force?status=401&count=1&path=/core/v1/auth/device/login");
      await openSettings("general");
      await driver.click("[data-testid=connection-method] option[value=cdn_relay]");
      await driver.waitFor("return document.querySelector('[data-testid=connection-failed]') !== null", "the refused relay");
      await openAccount();
      if (round < 4) {
        assert.equal(await signedInDevice(), deviceId, `round ${round}`);
        // The refused sign-in again, then the gate's own.
        assert.ok(await requested("POST", "/core/v1/auth/device/login") >= logins + 2, `round ${round}`);
      } else {
        await shownCode();
        await shot("expired_pairing");
      }
    }
    assert.deepEqual((await service.control("GET", "/state")).faults, []);
    const confirmed = await confirm(await shownCode());
    deviceId = await signedInDevice();
    assert.equal(deviceId, confirmed.device_id);
  });

  await step("the system's notification settings: an error where the desktop has none, opened where it has", async () => {
    await openSettings("notifications");
    await driver.click("[data-testid=system-notification-settings]");
    assert.equal(await errorToast("notification settings"),
                 "This desktop has no notification settings that Quelt Mail can open. Look for them in your desktop's own settings. " +
                 "Reference: notify_settings:this_desktop_has_no_notification_setting");
    await shot("notification_settings_missing");
    // No bridge installed: nothing takes the hand-over, and the message says so.
    await openAccount();
    await driver.click("[data-testid=provision-bridge]");
    assert.equal(await errorToast("bridge"),
                 "The Quelt Mail bridge is not installed on this computer, so nothing can take this account over. " +
                 "Install the bridge, then set it up again. Reference: bridge:operation_not_supported");
    await shot("bridge_missing");
    const opened = join(process.env.XDG_DATA_HOME, "notification-settings-opened");
    await standIn("gnome-notifications-panel.desktop", opened);
    const provisioned = join(process.env.XDG_DATA_HOME, "provisioned");
    await standIn("quelt-mail-bridge.desktop", provisioned, "x-scheme-handler/quelt-mail");
    await restart();
    await signedInDevice();
    await openSettings("notifications");
    await driver.click("[data-testid=system-notification-settings]");
    await waitForFile(opened, "the notification settings stand-in");
    await openAccount();
    await driver.click("[data-testid=provision-bridge]");
    const machine = firstMachineName;
    assert.equal((await waitForFile(provisioned, "the mail bridge's hand-over")).trim(),
                 `quelt-mail://provision?label=${encodeURIComponent(machine)}`);
  });

  await step("remove the account: confirmed, the service told, keyring and device files as unpaired", async () => {
    await driver.click("[data-testid=remove-account]");
    await confirmDialog("remove_account");
    await shownCode();
    const state = await service.control("GET", "/state");
    assert.ok(state.revoked.includes(deviceId), JSON.stringify(state));
    assert.ok(!state.devices.includes(deviceId));
    assert.deepEqual(keyringItems(), unpaired.keyring);
    assert.deepEqual(await deviceFiles(), unpaired.files);
    assert.deepEqual(Object.keys(await pageStorage()).filter((k) => k.startsWith("quelt.session.passphrase")), []);
  });

  await step("a vault the passphrase cannot open undoes the pairing, on the service too", async () => {
    await service.control("POST", "/vault?passphrase=another%20passphrase");
    const devicesBefore = (await service.control("GET", "/state")).devices;
    const refused = [];
    // Tried twice: neither try may leave its confirmed device registered on the service.
    for (let attempt = 0; attempt < 2; attempt++) {
      if (attempt > 0) await driver.click("[data-testid=pair-retry]");
      refused.push((await confirm(await shownCode())).device_id);
      await screen("pairing", "document.querySelector('[data-testid=pair-error]') !== null");
      assert.match(await driver.execute("return document.querySelector('[data-testid=pair-reference]').textContent"),
                   /^Reference: complete:vault_locked$/);
    }
    await shot("vault_refused");
    const state = await service.control("GET", "/state");
    assert.deepEqual(state.devices, devicesBefore, JSON.stringify(state));
    for (const id of refused) assert.ok(state.revoked.includes(id), JSON.stringify(state));
    // The device id is forgotten: no stored passphrase, and a restart asks for pairing.
    assert.deepEqual(keyringItems(), unpaired.keyring);
    assert.deepEqual(await deviceFiles(), unpaired.files);
    await restart();
    await shownCode();
    await service.control("POST", "/vault");
    const confirmed = await confirm(await shownCode());
    deviceId = await signedInDevice();
    assert.equal(deviceId, confirmed.device_id);
  });

  await step("erase this device's pairing: confirmed, a new identity pairs from scratch", async () => {
    const keyBefore = await deviceKey();
    await driver.click("[data-testid=erase-pairing]");
    await confirmDialog("erase_pairing");
    await shownCode();
    await shot("erased");
    assert.notEqual(await deviceKey(), keyBefore, "a new identity");
    assert.equal(await lastCodeKey(), await deviceKey(), "the new identity asks for the code");
    assert.deepEqual(keyringItems(), unpaired.keyring);
    assert.deepEqual(await deviceFiles(), unpaired.files);
    assert.deepEqual(JSON.parse((await pageStorage())["quelt.accounts"]), []);
    await restart();
    await shownCode();
  });

  await step("a service that cannot be reached: the pairing screen says so in English and German, with its reference", async () => {
    // No stored code to show: the page must ask the service for one.
    await driver.execute("localStorage.removeItem('quelt.pairing.codes')");
    await service.control("POST", "/down");
    await restart();
    const shownError = () => driver.waitFor(`const error = document.querySelector('[data-testid=pair-error]');
      return error === null ? null : { kind: error.dataset.kind, text: error.textContent,
        reference: document.querySelector('[data-testid=pair-reference]').textContent };`, "the pairing error screen");
    const english = await shownError();
    assert.equal(english.kind, "unreachable");
    assert.equal(english.text, "The service cannot be reached. Check that this computer is online, then try again.");
    assert.match(english.reference, /^Reference: request:error_sending_request_for_url/);
    await shot("unreachable");
    await openSettings("appearance");
    await driver.click("[data-testid=language] option[value=de]");
    await openAccount();
    const german = await shownError();
    assert.equal(german.text, "Der Dienst ist nicht erreichbar. Prüfen Sie, ob dieser Computer online ist, und versuchen Sie es erneut.");
    assert.equal(german.reference, english.reference.replace(/^Reference: /, "Referenz: "));
    await shot("unreachable_de");
    await openSettings("appearance");
    await driver.click("[data-testid=language] option[value=en]");
    await openAccount();
    await service.control("POST", "/up");
    await driver.click("[data-testid=pair-retry]");
    await shownCode();
  });
} catch (error) {
  await driver.screenshot(join(shots, "failure.png")).catch(() => undefined);
  throw error;
} finally {
  await driver.stop();
  await service.stop();
}
