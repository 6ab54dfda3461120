// The account's vault as the device login hands it over, opened with the account's passphrase.
// A pairing counts as done only once the unsealed passphrase opens it.
//
// Vault (JSON object in the login reply's "vault"):
//   {"v":1,"kdf":"pbkdf2-sha256","iterations":N,"salt":"<b64url>","iv":"<b64url>","ciphertext":"<b64url>"}
// with the AES-256-GCM key the 256 bits PBKDF2-SHA-256 derives from the passphrase's UTF-8 bytes
// and the salt, a 12-byte iv, no additional data, and a JSON text as the plaintext.

import { fromUtf8, urlSafeToBytes, utf8 } from "../base64.js";

const MAX_ITERATIONS = 10_000_000;

interface VaultRecord {
  iterations: number;
  salt: Uint8Array;
  iv: Uint8Array;
  ciphertext: Uint8Array;
}

function readVault(value: unknown): VaultRecord | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (r.v !== 1 || r.kdf !== "pbkdf2-sha256") return null;
  const iterations = r.iterations;
  if (typeof iterations !== "number" || !Number.isInteger(iterations) || iterations < 1 || iterations > MAX_ITERATIONS) return null;
  const bytes = (field: unknown) => (typeof field === "string" ? urlSafeToBytes(field) : null);
  const salt = bytes(r.salt);
  const iv = bytes(r.iv);
  const ciphertext = bytes(r.ciphertext);
  if (salt === null || salt.length < 16 || iv === null || iv.length !== 12 || ciphertext === null || ciphertext.length < 17) return null;
  return { iterations, salt, iv, ciphertext };
}

// The vault's contents; fails with a coded text when there is no vault of this form or the
// passphrase does not open it.
export async function openVault(vault: unknown, passphrase: string): Promise<unknown> {
  const record = readVault(vault);
  if (record === null) {
    throw "vault_unreadable: the login carries no vault this build can open";
  }
  const material = await crypto.subtle.importKey("raw", utf8(passphrase) as BufferSource, "PBKDF2", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: record.salt as BufferSource, iterations: record.iterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  let plain: ArrayBuffer;
  try {
    plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: record.iv as BufferSource }, key, record.ciphertext as BufferSource);
  } catch {
    throw "vault_locked: the passphrase does not open the vault";
  }
  try {
    return JSON.parse(fromUtf8(new Uint8Array(plain))) as unknown;
  } catch {
    throw "vault_unreadable: the vault's contents are not JSON";
  }
}
