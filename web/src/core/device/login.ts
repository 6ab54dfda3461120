// Device login: the service's challenge signed with the device key, then the stored passphrase.
//
// Service endpoints as this build speaks them (JSON bodies):
//   POST /core/v1/auth/device/challenge {device_id} -> {challenge_id, nonce, signature_version?}
//   POST /core/v1/auth/device/login {challenge_id, signature}
//        -> {account_id, email?, access_token, refresh_token?, csrf_token?, vault?}

import { fromUtf8, urlSafeToBytes } from "../base64.js";
import { failureText, isMissingFeature, referenceCode } from "../failures.js";
import type { Native } from "../ports.js";
import { isOk, isUnreachable, responseJson, type ApiClient } from "./api_client.js";

export interface LoginResponse {
  account_id: string;
  email: string | null;
  access_token: string;
  refresh_token: string | null;
  csrf_token: string | null;
  vault: unknown;
}

export type LoginResult =
  | { result: "signed_in"; deviceId: string; login: LoginResponse; passphrase: string }
  | { result: "locked"; deviceId: string; login: LoginResponse }
  | { result: "rejected"; deviceId: string; reason: string }
  // unreachable: the service could not be reached at all (no answer), not merely refusing.
  | { result: "unavailable"; deviceId: string; reason: string; missing: boolean; unreachable?: boolean };

export interface LoginDeps {
  native: Native;
  api: ApiClient;
  // Takes the new tokens (session slots, the account's refresh token).
  takeTokens(login: LoginResponse): Promise<void>;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function readLoginResponse(value: unknown): LoginResponse | null {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const record = value as Record<string, unknown>;
  const accountId = text(record.account_id);
  const access = text(record.access_token);
  if (accountId === null || access === null) {
    return null;
  }
  return {
    account_id: accountId,
    email: text(record.email),
    access_token: access,
    refresh_token: text(record.refresh_token),
    csrf_token: text(record.csrf_token),
    vault: record.vault ?? null,
  };
}

export async function deviceLogin(deps: LoginDeps, deviceId: string): Promise<LoginResult> {
  const unavailable = (reason: string, error?: unknown): LoginResult => ({
    result: "unavailable",
    deviceId,
    reason,
    missing: error !== undefined && isMissingFeature(error),
    ...(isUnreachable(error) ? { unreachable: true } : {}),
  });
  let challenge: Record<string, unknown>;
  try {
    const response = await deps.api.postJson("/core/v1/auth/device/challenge", { device_id: deviceId }, true);
    const body = responseJson(response);
    if (!isOk(response) || typeof body !== "object" || body === null) {
      return unavailable(`challenge answered ${response.status}`);
    }
    challenge = body as Record<string, unknown>;
  } catch (error) {
    return unavailable(failureText(error), error);
  }
  const challengeId = text(challenge.challenge_id);
  const nonce = text(challenge.nonce);
  if (challengeId === null || nonce === null) {
    return unavailable("the challenge is incomplete");
  }
  const version = challenge.signature_version;
  let signature: unknown;
  try {
    signature = await deps.native.invoke("device_sign_challenge", {
      nonceB64: nonce,
      signatureVersion: typeof version === "number" ? version : null,
    });
  } catch (error) {
    return unavailable(failureText(error), error);
  }
  if (typeof signature !== "string") {
    return unavailable("the signature is not text");
  }
  let login: LoginResponse | null;
  try {
    const response = await deps.api.postJson("/core/v1/auth/device/login", { challenge_id: challengeId, signature }, true);
    if (response.status === 401) {
      return { result: "rejected", deviceId, reason: "the service refused the device" };
    }
    login = isOk(response) ? readLoginResponse(responseJson(response)) : null;
    if (login === null) {
      return unavailable(`login answered ${response.status}`);
    }
  } catch (error) {
    return unavailable(failureText(error), error);
  }
  await deps.takeTokens(login);
  let stored: unknown;
  try {
    stored = await deps.native.invoke("device_get_stored_passphrase", { deviceId });
  } catch (error) {
    if (failureText(error).includes("passphrase_pin_locked")) {
      return { result: "locked", deviceId, login };
    }
    return unavailable(failureText(error), error);
  }
  if (stored === null) {
    return { result: "rejected", deviceId, reason: "no stored passphrase" };
  }
  const bytes = typeof stored === "string" ? urlSafeToBytes(stored) : null;
  if (bytes === null) {
    return unavailable("the stored passphrase does not decode");
  }
  return { result: "signed_in", deviceId, login, passphrase: fromUtf8(bytes) };
}

// The reference line of an error screen: "<stage>:<token>" (see `referenceCode`).
export function referenceLine(stage: "keys" | "request" | "pair" | "complete", failure: unknown): string {
  return referenceCode(stage, failure);
}

export type KeysFailure =
  | "locked_keys"
  | "no_keyring_service"
  | "keyring_not_created"
  | "no_secure_storage"
  | "unsupported"
  | "generic";

// What the store's own reason says, inside the native failure text. The reasons are the Secret
// Service's and the desktop bus's words, so only the cases a person can act on differently are
// told apart; everything else keeps the class of its code.
const NO_KEYRING_SERVICE = [
  /org\.freedesktop\.secrets (was not provided|is not activatable|has no owner)/i,
  /autolaunch D-Bus|Could not connect: |message bus|session bus/i,
];
// A keyring that was to be made for the keys, and was not: its prompt was cancelled (the store
// then finds no collection at the default's path), or refused earlier in this launch.
const KEYRING_NOT_CREATED = [/the keyring could not be created/i, /Object does not exist at path .*\/collection\//i];

// The failure classes of `device_get_pubkeys` by the text before its first ":", and, within
// them, by the store's reason.
export function classifyKeysFailure(error: unknown): KeysFailure {
  const text = failureText(error);
  const head = text.split(":")[0];
  if (head === "keychain_unavailable") {
    return NO_KEYRING_SERVICE.some((pattern) => pattern.test(text)) ? "no_keyring_service" : "locked_keys";
  }
  if (head === "keychain_store_failed") {
    if (NO_KEYRING_SERVICE.some((pattern) => pattern.test(text))) return "no_keyring_service";
    return KEYRING_NOT_CREATED.some((pattern) => pattern.test(text)) ? "keyring_not_created" : "no_secure_storage";
  }
  return isMissingFeature(error) ? "unsupported" : "generic";
}

export interface DevicePublicKeys {
  device_id: string | null;
  ed25519_pk: string;
  mlkem_pk: string;
  x25519_pk: string;
  machine_name: string;
}

export function readPublicKeys(value: unknown): DevicePublicKeys | null {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const r = value as Record<string, unknown>;
  const id = r.device_id;
  if ((id !== null && typeof id !== "string") || [r.ed25519_pk, r.mlkem_pk, r.x25519_pk, r.machine_name].some((v) => typeof v !== "string")) {
    return null;
  }
  return {
    device_id: typeof id === "string" && id !== "" ? id : null,
    ed25519_pk: r.ed25519_pk as string,
    mlkem_pk: r.mlkem_pk as string,
    x25519_pk: r.x25519_pk as string,
    machine_name: r.machine_name as string,
  };
}

export async function getPublicKeys(native: Native): Promise<DevicePublicKeys> {
  const keys = readPublicKeys(await native.invoke("device_get_pubkeys", {}));
  if (keys === null) {
    throw "device_keys_malformed: the device keys reply is not a key record";
  }
  return keys;
}
