// An in-process stand-in for the service behind the native HTTPS bridge, and the device
// commands the sign-in flows need, on top of the scripted fake bridge.
import { FakeNative } from "./fakes.mjs";

export function b64(text) {
  return Buffer.from(text, "utf8").toString("base64");
}

export function b64url(text) {
  return Buffer.from(text, "utf8").toString("base64url");
}

// The account's vault as the login hands it over, sealed under `passphrase` (see vault.ts).
export async function makeVault(passphrase, contents = { account_id: "acc1" }, iterations = 1000) {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey({ name: "PBKDF2", hash: "SHA-256", salt, iterations }, material, { name: "AES-GCM", length: 256 }, false, ["encrypt"]);
  const ciphertext = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(JSON.stringify(contents))));
  const u = (bytes) => Buffer.from(bytes).toString("base64url");
  return { v: 1, kdf: "pbkdf2-sha256", iterations, salt: u(salt), iv: u(iv), ciphertext: u(ciphertext) };
}

export const VAULT = await makeVault("correct horse");

export const DEVICE_ID = "0b7c2a4e-5f1d-4c3b-9a8e-2d6f1e0c9b7a";

export const KEYS = {
  device_id: DEVICE_ID,
  ed25519_pk: "E".repeat(43),
  mlkem_pk: "M".repeat(1579),
  x25519_pk: "X".repeat(43),
  machine_name: "test machine",
};

// Routes: "METHOD /path" -> (request) => ({ status, json } | { status, body }); the last
// request of each route is kept.
export class FakeService {
  constructor(routes = {}) {
    this.routes = { ...routes };
    this.requests = [];
  }

  handle(args) {
    const url = new URL(args.url);
    const path = url.pathname.replace(/^\/api/, "") + url.search;
    const key = `${args.method} ${url.pathname.replace(/^\/api/, "")}`;
    const request = { ...args, path, json: args.body ? JSON.parse(args.body) : null, query: url.searchParams };
    this.requests.push(request);
    const route = this.routes[key];
    if (route === undefined) return { status: 404, body: "", headers: {} };
    const answer = typeof route === "function" ? route(request) : route;
    if (answer && answer.reject !== undefined) throw answer.reject;
    const body = answer.json !== undefined ? b64(JSON.stringify(answer.json)) : (answer.body ?? "");
    return { status: answer.status ?? 200, body, headers: answer.headers ?? { "content-type": "application/json" } };
  }

  paths() {
    return this.requests.map((r) => `${r.method} ${r.path}`);
  }
}

// A service and device that sign in: every command answers as a healthy device would.
export function signingService(overrides = {}) {
  return new FakeService({
    "POST /core/v1/auth/device/challenge": { json: { challenge_id: "ch1", nonce: "bm9uY2U", signature_version: 2 } },
    "POST /core/v1/auth/device/login": {
      json: { account_id: "acc1", email: "ann@quelt.invalid", access_token: "AT1", refresh_token: "RT1", csrf_token: "CS1", vault: VAULT },
    },
    ...overrides,
  });
}

export function deviceNative(service, rules = {}) {
  const sealed = new Map();
  return new FakeNative({
    device_http_request: (args) => service.handle(args),
    device_get_pubkeys: KEYS,
    device_sign_challenge: "sig",
    device_get_stored_passphrase: b64url("correct horse"),
    device_auth_store_get: null,
    device_seal_local_secret: ({ valueB64 }) => {
      const handle = `S${sealed.size}`;
      sealed.set(handle, valueB64);
      return handle;
    },
    device_open_local_secret: ({ sealedB64 }) => sealed.get(sealedB64) ?? null,
    device_pin_seal_stored_passphrase: true,
    device_pin_restore_stored_passphrase: true,
    ...rules,
  });
}
