// The app lock: a PIN record the page keeps per device (PBKDF2-SHA-256 through WebCrypto) and
// hands to the native side, which locks the stored passphrase with it.
//
// Record (JSON text): {"v":1,"kdf":"pbkdf2-sha256","iterations":N,"salt":"<b64url>","verifier":"<b64url>"}
// with the verifier the 256 bits PBKDF2 derives from the PIN and the 16-byte salt.

import { bytesToUrlSafe, urlSafeToBytes, utf8 } from "../base64.js";
import { failureText } from "../failures.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native } from "../ports.js";

export const PIN_ITERATIONS = 310_000;
export const PIN_PATTERN = /^[0-9]{4,12}$/;

export interface PinRecord {
  v: 1;
  kdf: "pbkdf2-sha256";
  iterations: number;
  salt: string;
  verifier: string;
}

export function lockKey(deviceId: string): string {
  return `quelt.appLock.${deviceId}`;
}

async function derive(pin: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const material = await crypto.subtle.importKey("raw", utf8(pin) as BufferSource, "PBKDF2", false, ["deriveBits"]);
  return new Uint8Array(
    await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations }, material, 256),
  );
}

export async function makePinRecord(pin: string, iterations = PIN_ITERATIONS): Promise<PinRecord> {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  return { v: 1, kdf: "pbkdf2-sha256", iterations, salt: bytesToUrlSafe(salt), verifier: bytesToUrlSafe(await derive(pin, salt, iterations)) };
}

export function parsePinRecord(text: string | null): PinRecord | null {
  if (text === null) {
    return null;
  }
  try {
    const value = JSON.parse(text) as Partial<PinRecord>;
    if (
      value.v === 1 &&
      value.kdf === "pbkdf2-sha256" &&
      Number.isInteger(value.iterations) &&
      (value.iterations as number) >= 1 &&
      typeof value.salt === "string" &&
      typeof value.verifier === "string"
    ) {
      return value as PinRecord;
    }
  } catch {
    // Not a record: the lock counts as off.
  }
  return null;
}

export async function pinMatches(record: PinRecord, pin: string): Promise<boolean> {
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

export class AppLock {
  constructor(
    private readonly native: Native,
    private readonly store: KeyValueStore,
    private readonly log: Logger,
    private readonly iterations = PIN_ITERATIONS,
  ) {}

  record(deviceId: string): PinRecord | null {
    return parsePinRecord(readStored(this.store, lockKey(deviceId)));
  }

  // Switches the lock on; true when the native side locked the stored passphrase.
  async enable(deviceId: string, pin: string): Promise<boolean> {
    if (!PIN_PATTERN.test(pin)) {
      return false;
    }
    const record = await makePinRecord(pin, this.iterations);
    const text = JSON.stringify(record);
    let locked = false;
    try {
      locked = (await this.native.invoke("device_pin_seal_stored_passphrase", { deviceId, record: text })) === true;
    } catch (error) {
      this.log("could not lock the stored passphrase", failureText(error));
    }
    if (locked) {
      writeStored(this.store, lockKey(deviceId), text);
    }
    return locked;
  }

  // Switches the lock off again, handing the passphrase back to the native store.
  async disable(deviceId: string, passphrase: string): Promise<boolean> {
    let restored = false;
    try {
      restored =
        (await this.native.invoke("device_pin_restore_stored_passphrase", {
          deviceId,
          passphraseB64: bytesToUrlSafe(utf8(passphrase)),
        })) === true;
    } catch (error) {
      this.log("could not restore the stored passphrase", failureText(error));
    }
    if (restored) {
      writeStored(this.store, lockKey(deviceId), null);
    }
    return restored;
  }

  async check(deviceId: string, pin: string): Promise<boolean> {
    const record = this.record(deviceId);
    return record !== null && PIN_PATTERN.test(pin) && (await pinMatches(record, pin));
  }
}
