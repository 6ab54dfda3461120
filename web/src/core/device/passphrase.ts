// The session passphrase: encrypted with the page's own key (AES-GCM), sealed by the native side
// and stored as "n1:" + the sealed text. Nothing unsealed is written: when sealing fails the
// passphrase stays in memory for this page's life only.

import { base64ToBytes, bytesToBase64, fromUtf8, standardToUrlSafe, URL_SAFE, urlSafeToStandard, utf8 } from "../base64.js";
import { failureText } from "../failures.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native } from "../ports.js";

const PREFIX = "n1:";

// Keeps the page's AES key (non-extractable); the real page keeps it in IndexedDB.
export interface PageKeyHolder {
  load(): Promise<CryptoKey | null>;
  save(key: CryptoKey): Promise<boolean>;
}

export function memoryKeyHolder(): PageKeyHolder {
  let held: CryptoKey | null = null;
  return {
    load: async () => held,
    save: async (key) => {
      held = key;
      return true;
    },
  };
}

function isSealedText(reply: unknown): reply is string {
  return typeof reply === "string" && reply !== "" && URL_SAFE.test(reply);
}

// The page key's self-test: a random block encrypted and decrypted again.
export async function keyWorks(key: CryptoKey): Promise<boolean> {
  try {
    const probe = crypto.getRandomValues(new Uint8Array(32));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, probe as BufferSource);
    const back = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv }, key, sealed));
    return back.length === probe.length && back.every((byte, i) => byte === probe[i]);
  } catch {
    return false;
  }
}

export function passphraseKey(deviceId: string): string {
  return `quelt.session.passphrase.${deviceId}`;
}

export class SessionPassphrase {
  private readonly memory = new Map<string, string>();
  private key: CryptoKey | null = null;

  constructor(
    private readonly native: Native,
    private readonly store: KeyValueStore,
    private readonly keys: PageKeyHolder,
    private readonly log: Logger,
    // The stored page key failed its self-test.
    private readonly keyFailed: () => void = () => undefined,
  ) {}

  async save(deviceId: string, passphrase: string): Promise<"sealed" | "memory"> {
    this.memory.set(deviceId, passphrase);
    try {
      const key = await this.pageKey();
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, utf8(passphrase) as BufferSource));
      const payload = new Uint8Array(iv.length + sealed.length);
      payload.set(iv);
      payload.set(sealed, iv.length);
      return (await this.sealAndStore(deviceId, bytesToBase64(payload))) ? "sealed" : "memory";
    } catch (error) {
      this.log("could not encrypt the session passphrase; kept for this page only", failureText(error));
      writeStored(this.store, passphraseKey(deviceId), null);
      return "memory";
    }
  }

  // The passphrase, or null when none is stored or it cannot be opened.
  async read(deviceId: string): Promise<string | null> {
    const held = this.memory.get(deviceId);
    if (held !== undefined) {
      return held;
    }
    const stored = readStored(this.store, passphraseKey(deviceId));
    if (stored === null) {
      return null;
    }
    let ciphertext: string | null = stored;
    if (stored.startsWith(PREFIX)) {
      try {
        const reply = await this.native.invoke("device_open_local_secret", { sealedB64: stored.slice(PREFIX.length) });
        ciphertext = isSealedText(reply) ? urlSafeToStandard(reply) : null;
      } catch (error) {
        this.log("could not open the sealed session passphrase", failureText(error));
        ciphertext = null;
      }
    } else if (!(await this.sealAndStore(deviceId, stored))) {
      // Stored unsealed by an older build: sealed now, or dropped from storage.
      this.log("an unsealed session passphrase was removed from the page's storage");
    }
    const passphrase = ciphertext === null ? null : await this.decrypt(ciphertext);
    if (passphrase !== null) {
      this.memory.set(deviceId, passphrase);
    }
    return passphrase;
  }

  forget(deviceId: string): void {
    this.memory.delete(deviceId);
    writeStored(this.store, passphraseKey(deviceId), null);
  }

  private async sealAndStore(deviceId: string, ciphertext: string): Promise<boolean> {
    let sealed: unknown = null;
    try {
      sealed = await this.native.invoke("device_seal_local_secret", { valueB64: standardToUrlSafe(ciphertext) });
    } catch (error) {
      this.log("could not seal the session passphrase; kept for this page only", failureText(error));
    }
    if (!isSealedText(sealed) || !writeStored(this.store, passphraseKey(deviceId), PREFIX + sealed)) {
      writeStored(this.store, passphraseKey(deviceId), null);
      return false;
    }
    return true;
  }

  private async decrypt(ciphertext: string): Promise<string | null> {
    const bytes = base64ToBytes(ciphertext);
    if (bytes === null || bytes.length < 13) {
      return null;
    }
    try {
      const key = await this.pageKey();
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(0, 12) as BufferSource }, key, bytes.subarray(12) as BufferSource);
      return fromUtf8(new Uint8Array(plain));
    } catch {
      return null;
    }
  }

  private async pageKey(): Promise<CryptoKey> {
    if (this.key !== null) {
      return this.key;
    }
    let key = await this.keys.load().catch(() => null);
    if (key !== null && !(await keyWorks(key))) {
      this.log("the page key failed its self-test; a new one replaces it");
      this.keyFailed();
      key = null;
    }
    if (key === null) {
      key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
      if (!(await this.keys.save(key).catch(() => false))) {
        this.log("the page key is kept for this page only");
      }
    }
    this.key = key;
    return key;
  }
}
