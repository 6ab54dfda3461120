// Translation models through the native side: registry, per-file checksum, cache.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";

import { assetBytes, parseRegistry, TranslationModels } from "../src/core/device/translation.js";
import { FakeNative } from "./fakes.mjs";

const MODEL = Buffer.from("model bytes");
const VOCAB = Buffer.from("vocab bytes");
const sha = (b) => createHash("sha256").update(b).digest("hex");
const REGISTRY = {
  version: 1,
  pairs: {
    "en-de": {
      files: [
        { name: "ende/model.bin", size: MODEL.length, sha256: sha(MODEL) },
        { name: "ende/vocab.spm", size: VOCAB.length, sha256: sha(VOCAB) },
      ],
    },
    "de-en": { files: [{ name: "../escape", size: 1, sha256: sha(MODEL) }] },
  },
};

function memoryCache() {
  const map = new Map();
  return { map, get: async (file) => map.get(file.name) ?? null, put: async (file, bytes) => void map.set(file.name, bytes) };
}

function native(files) {
  return new FakeNative({
    fetch_translation_asset: ({ name }) => {
      if (name === "registry.json") return new TextEncoder().encode(JSON.stringify(REGISTRY)).buffer;
      if (!(name in files)) throw "translation asset returned 404";
      return files[name];
    },
  });
}

test("the registry names each pair's files; unsafe entries drop their pair", () => {
  const registry = parseRegistry(new TextEncoder().encode(JSON.stringify(REGISTRY)));
  assert.deepEqual([...registry.keys()], ["en-de"]);
  assert.throws(() => parseRegistry(new TextEncoder().encode('{"version":2,"pairs":{}}')), /known format/);
});

test("files are fetched once, checked and cached", async () => {
  const bridge = native({ "ende/model.bin": [...MODEL], "ende/vocab.spm": new Uint8Array(VOCAB) });
  const cache = memoryCache();
  const models = new TranslationModels(bridge, cache);
  const files = await models.files("en-de");
  assert.equal(Buffer.from(files.get("ende/model.bin")).toString(), "model bytes");
  assert.deepEqual(bridge.argsOf("fetch_translation_asset").map((a) => a.name), ["registry.json", "ende/model.bin", "ende/vocab.spm"]);
  await models.files("en-de");
  assert.equal(bridge.argsOf("fetch_translation_asset").length, 3);
  assert.equal(cache.map.size, 2);
});

test("a wrong checksum and a non-binary payload fail", async () => {
  const wrong = new TranslationModels(native({ "ende/model.bin": [...Buffer.from("tampered")], "ende/vocab.spm": [...VOCAB] }), memoryCache());
  await assert.rejects(wrong.files("en-de"), { message: "translation model checksum mismatch" });
  for (const payload of ["text", { a: 1 }, [1, 256], [0.5], null]) {
    assert.throws(() => assetBytes(payload), { message: "translation asset payload is not binary" }, JSON.stringify(payload));
  }
  const missing = new TranslationModels(new FakeNative({ fetch_translation_asset: { reject: "fetch_translation_asset is not available in this build" } }), memoryCache());
  await assert.rejects(missing.fetchRegistry(), { message: "fetch_translation_asset is not available in this build" });
});
