// Translation models through the native side (`fetch_translation_asset`), checked file by file
// against the registry's SHA-256 and kept in the page's cache.
//
// Registry ("registry.json"), this build's format:
//   {"version": 1,
//    "pairs": {"en-de": {"files": [{"name": "ende/model.bin", "size": 123, "sha256": "<64 hex>"}]}}}
// Names are paths relative to the model folder; a pair is "<from>-<to>" in lower case.

import { failureText } from "../failures.js";
import type { Native } from "../ports.js";

export interface ModelFile {
  name: string;
  size: number;
  sha256: string;
}

export type Registry = Map<string, ModelFile[]>;

// Keeps downloaded files by name and checksum (the real page uses its cache storage).
export interface ModelCache {
  get(file: ModelFile): Promise<Uint8Array | null>;
  put(file: ModelFile, bytes: Uint8Array): Promise<void>;
}

export const MODEL_CACHE_NAME = "quelt-translation-models";
const NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*(\/[A-Za-z0-9][A-Za-z0-9._-]*)?$/;

export function assetBytes(reply: unknown): Uint8Array {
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
    return Uint8Array.from(reply as number[]);
  }
  throw new Error("translation asset payload is not binary");
}

export function parseRegistry(bytes: Uint8Array): Registry {
  const value = JSON.parse(new TextDecoder().decode(bytes)) as { version?: unknown; pairs?: unknown };
  if (value.version !== 1 || typeof value.pairs !== "object" || value.pairs === null) {
    throw new Error("translation registry is not in a known format");
  }
  const registry: Registry = new Map();
  for (const [pair, entry] of Object.entries(value.pairs as Record<string, unknown>)) {
    const files = (entry as { files?: unknown })?.files;
    if (!/^[a-z]{2,3}(-[a-z]{2,4})?-[a-z]{2,3}(-[a-z]{2,4})?$/.test(pair) || !Array.isArray(files)) {
      continue;
    }
    const valid = files.filter(
      (f): f is ModelFile =>
        typeof f === "object" &&
        f !== null &&
        typeof f.name === "string" &&
        NAME.test(f.name) &&
        !f.name.includes("..") &&
        Number.isInteger(f.size) &&
        f.size >= 0 &&
        typeof f.sha256 === "string" &&
        /^[0-9a-f]{64}$/.test(f.sha256),
    );
    if (valid.length === files.length && valid.length > 0) {
      registry.set(pair, valid);
    }
  }
  return registry;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export class TranslationModels {
  private registry: Promise<Registry> | null = null;

  constructor(
    private readonly native: Native,
    private readonly cache: ModelCache,
  ) {}

  async fetchRegistry(): Promise<Registry> {
    this.registry ??= this.fetch("registry.json").then(parseRegistry);
    try {
      return await this.registry;
    } catch (error) {
      this.registry = null;
      throw error;
    }
  }

  // Every file of a language pair, from the cache or downloaded and checked.
  async files(pair: string): Promise<Map<string, Uint8Array>> {
    const files = (await this.fetchRegistry()).get(pair);
    if (files === undefined) {
      throw new Error(`no translation model for ${pair}`);
    }
    const result = new Map<string, Uint8Array>();
    for (const file of files) {
      let bytes = await this.cache.get(file).catch(() => null);
      if (bytes === null || (await sha256Hex(bytes)) !== file.sha256) {
        bytes = await this.fetch(file.name);
        if ((await sha256Hex(bytes)) !== file.sha256) {
          throw new Error("translation model checksum mismatch");
        }
        await this.cache.put(file, bytes).catch(() => undefined);
      }
      result.set(file.name, bytes);
    }
    return result;
  }

  private async fetch(name: string): Promise<Uint8Array> {
    let reply: unknown;
    try {
      reply = await this.native.invoke("fetch_translation_asset", { name });
    } catch (error) {
      throw new Error(failureText(error));
    }
    return assetBytes(reply);
  }
}
