import { base64ToBytes, bytesToBase64, fromUtf8, standardToUrlSafe, URL_SAFE, urlSafeToStandard, utf8 } from "../base64.js";
import { failureText } from "../failures.js";
import { readStored, writeStored } from "../ports.js";
const PREFIX = "n1:";
function memoryKeyHolder() {
  let held = null;
  return {
    load: async () => held,
    save: async (key) => {
      held = key;
      return true;
    }
  };
}
function isSealedText(reply) {
  return typeof reply === "string" && reply !== "" && URL_SAFE.test(reply);
}
function passphraseKey(deviceId) {
  return `quelt.session.passphrase.${deviceId}`;
}
class SessionPassphrase {
  constructor(native, store, keys, log) {
    this.native = native;
    this.store = store;
    this.keys = keys;
    this.log = log;
    this.memory = /* @__PURE__ */ new Map();
    this.key = null;
  }
  async save(deviceId, passphrase) {
    this.memory.set(deviceId, passphrase);
    try {
      const key = await this.pageKey();
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, utf8(passphrase)));
      const payload = new Uint8Array(iv.length + sealed.length);
      payload.set(iv);
      payload.set(sealed, iv.length);
      return await this.sealAndStore(deviceId, bytesToBase64(payload)) ? "sealed" : "memory";
    } catch (error) {
      this.log("could not encrypt the session passphrase; kept for this page only", failureText(error));
      writeStored(this.store, passphraseKey(deviceId), null);
      return "memory";
    }
  }
  // The passphrase, or null when none is stored or it cannot be opened.
  async read(deviceId) {
    const held = this.memory.get(deviceId);
    if (held !== void 0) {
      return held;
    }
    const stored = readStored(this.store, passphraseKey(deviceId));
    if (stored === null) {
      return null;
    }
    let ciphertext = stored;
    if (stored.startsWith(PREFIX)) {
      try {
        const reply = await this.native.invoke("device_open_local_secret", { sealedB64: stored.slice(PREFIX.length) });
        ciphertext = isSealedText(reply) ? urlSafeToStandard(reply) : null;
      } catch (error) {
        this.log("could not open the sealed session passphrase", failureText(error));
        ciphertext = null;
      }
    } else if (!await this.sealAndStore(deviceId, stored)) {
      this.log("an unsealed session passphrase was removed from the page's storage");
    }
    const passphrase = ciphertext === null ? null : await this.decrypt(ciphertext);
    if (passphrase !== null) {
      this.memory.set(deviceId, passphrase);
    }
    return passphrase;
  }
  forget(deviceId) {
    this.memory.delete(deviceId);
    writeStored(this.store, passphraseKey(deviceId), null);
  }
  async sealAndStore(deviceId, ciphertext) {
    let sealed = null;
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
  async decrypt(ciphertext) {
    const bytes = base64ToBytes(ciphertext);
    if (bytes === null || bytes.length < 13) {
      return null;
    }
    try {
      const key = await this.pageKey();
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
      return fromUtf8(new Uint8Array(plain));
    } catch {
      return null;
    }
  }
  async pageKey() {
    if (this.key !== null) {
      return this.key;
    }
    let key = await this.keys.load().catch(() => null);
    if (key === null) {
      key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
      if (!await this.keys.save(key).catch(() => false)) {
        this.log("the page key is kept for this page only");
      }
    }
    this.key = key;
    return key;
  }
}
export {
  SessionPassphrase,
  memoryKeyHolder,
  passphraseKey
};
