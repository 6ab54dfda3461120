import { failureText } from "../failures.js";
const MODEL_CACHE_NAME = "quelt-translation-models";
const NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*(\/[A-Za-z0-9][A-Za-z0-9._-]*)?$/;
function assetBytes(reply) {
  if (reply instanceof Uint8Array) {
    return reply;
  }
  if (reply instanceof ArrayBuffer) {
    return new Uint8Array(reply);
  }
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  }
  if (Array.isArray(reply) && reply.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(reply);
  }
  throw new Error("translation asset payload is not binary");
}
function parseRegistry(bytes) {
  const value = JSON.parse(new TextDecoder().decode(bytes));
  if (value.version !== 1 || typeof value.pairs !== "object" || value.pairs === null) {
    throw new Error("translation registry is not in a known format");
  }
  const registry = /* @__PURE__ */ new Map();
  for (const [pair, entry] of Object.entries(value.pairs)) {
    const files = entry?.files;
    if (!/^[a-z]{2,3}(-[a-z]{2,4})?-[a-z]{2,3}(-[a-z]{2,4})?$/.test(pair) || !Array.isArray(files)) {
      continue;
    }
    const valid = files.filter(
      (f) => typeof f === "object" && f !== null && typeof f.name === "string" && NAME.test(f.name) && !f.name.includes("..") && Number.isInteger(f.size) && f.size >= 0 && typeof f.sha256 === "string" && /^[0-9a-f]{64}$/.test(f.sha256)
    );
    if (valid.length === files.length && valid.length > 0) {
      registry.set(pair, valid);
    }
  }
  return registry;
}
async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}
class TranslationModels {
  constructor(native, cache) {
    this.native = native;
    this.cache = cache;
    this.registry = null;
  }
  async fetchRegistry() {
    this.registry ?? (this.registry = this.fetch("registry.json").then(parseRegistry));
    try {
      return await this.registry;
    } catch (error) {
      this.registry = null;
      throw error;
    }
  }
  // Every file of a language pair, from the cache or downloaded and checked.
  async files(pair) {
    const files = (await this.fetchRegistry()).get(pair);
    if (files === void 0) {
      throw new Error(`no translation model for ${pair}`);
    }
    const result = /* @__PURE__ */ new Map();
    for (const file of files) {
      let bytes = await this.cache.get(file).catch(() => null);
      if (bytes === null || await sha256Hex(bytes) !== file.sha256) {
        bytes = await this.fetch(file.name);
        if (await sha256Hex(bytes) !== file.sha256) {
          throw new Error("translation model checksum mismatch");
        }
        await this.cache.put(file, bytes).catch(() => void 0);
      }
      result.set(file.name, bytes);
    }
    return result;
  }
  async fetch(name) {
    let reply;
    try {
      reply = await this.native.invoke("fetch_translation_asset", { name });
    } catch (error) {
      throw new Error(failureText(error));
    }
    return assetBytes(reply);
  }
}
export {
  MODEL_CACHE_NAME,
  TranslationModels,
  assetBytes,
  parseRegistry
};
