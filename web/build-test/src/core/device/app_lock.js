import { bytesToUrlSafe, urlSafeToBytes, utf8 } from "../base64.js";
import { failureText } from "../failures.js";
import { readStored, writeStored } from "../ports.js";
const PIN_ITERATIONS = 31e4;
const PIN_PATTERN = /^[0-9]{4,12}$/;
function lockKey(deviceId) {
  return `quelt.appLock.${deviceId}`;
}
async function derive(pin, salt, iterations) {
  const material = await crypto.subtle.importKey("raw", utf8(pin), "PBKDF2", false, ["deriveBits"]);
  return new Uint8Array(
    await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt, iterations }, material, 256)
  );
}
async function makePinRecord(pin, iterations = PIN_ITERATIONS) {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  return { v: 1, kdf: "pbkdf2-sha256", iterations, salt: bytesToUrlSafe(salt), verifier: bytesToUrlSafe(await derive(pin, salt, iterations)) };
}
function parsePinRecord(text) {
  if (text === null) {
    return null;
  }
  try {
    const value = JSON.parse(text);
    if (value.v === 1 && value.kdf === "pbkdf2-sha256" && Number.isInteger(value.iterations) && value.iterations >= 1 && typeof value.salt === "string" && typeof value.verifier === "string") {
      return value;
    }
  } catch {
  }
  return null;
}
async function pinMatches(record, pin) {
  const salt = urlSafeToBytes(record.salt);
  const expected = urlSafeToBytes(record.verifier);
  if (salt === null || expected === null) {
    return false;
  }
  const actual = await derive(pin, salt, record.iterations);
  let diff = actual.length ^ expected.length;
  for (let i = 0; i < Math.min(actual.length, expected.length); i++) {
    diff |= actual[i] ^ expected[i];
  }
  return diff === 0;
}
class AppLock {
  constructor(native, store, log, iterations = PIN_ITERATIONS) {
    this.native = native;
    this.store = store;
    this.log = log;
    this.iterations = iterations;
  }
  record(deviceId) {
    return parsePinRecord(readStored(this.store, lockKey(deviceId)));
  }
  // Switches the lock on; true when the native side locked the stored passphrase.
  async enable(deviceId, pin) {
    if (!PIN_PATTERN.test(pin)) {
      return false;
    }
    const record = await makePinRecord(pin, this.iterations);
    const text = JSON.stringify(record);
    let locked = false;
    try {
      locked = await this.native.invoke("device_pin_seal_stored_passphrase", { deviceId, record: text }) === true;
    } catch (error) {
      this.log("could not lock the stored passphrase", failureText(error));
    }
    if (locked) {
      writeStored(this.store, lockKey(deviceId), text);
    }
    return locked;
  }
  // Switches the lock off again, handing the passphrase back to the native store.
  async disable(deviceId, passphrase) {
    let restored = false;
    try {
      restored = await this.native.invoke("device_pin_restore_stored_passphrase", {
        deviceId,
        passphraseB64: bytesToUrlSafe(utf8(passphrase))
      }) === true;
    } catch (error) {
      this.log("could not restore the stored passphrase", failureText(error));
    }
    if (restored) {
      writeStored(this.store, lockKey(deviceId), null);
    }
    return restored;
  }
  async check(deviceId, pin) {
    const record = this.record(deviceId);
    return record !== null && PIN_PATTERN.test(pin) && await pinMatches(record, pin);
  }
}
export {
  AppLock,
  PIN_ITERATIONS,
  PIN_PATTERN,
  lockKey,
  makePinRecord,
  parsePinRecord,
  pinMatches
};
