import { fromUtf8, urlSafeToBytes } from "../base64.js";
import { failureText, isMissingFeature } from "../failures.js";
import { isOk, responseJson } from "./api_client.js";
function text(value) {
  return typeof value === "string" && value !== "" ? value : null;
}
function readLoginResponse(value) {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const record = value;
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
    vault: record.vault ?? null
  };
}
async function deviceLogin(deps, deviceId) {
  const unavailable = (reason, error) => ({
    result: "unavailable",
    deviceId,
    reason,
    missing: error !== void 0 && isMissingFeature(error)
  });
  let challenge;
  try {
    const response = await deps.api.postJson("/core/v1/auth/device/challenge", { device_id: deviceId }, true);
    const body = responseJson(response);
    if (!isOk(response) || typeof body !== "object" || body === null) {
      return unavailable(`challenge answered ${response.status}`);
    }
    challenge = body;
  } catch (error) {
    return unavailable(failureText(error), error);
  }
  const challengeId = text(challenge.challenge_id);
  const nonce = text(challenge.nonce);
  if (challengeId === null || nonce === null) {
    return unavailable("the challenge is incomplete");
  }
  const version = challenge.signature_version;
  let signature;
  try {
    signature = await deps.native.invoke("device_sign_challenge", {
      nonceB64: nonce,
      signatureVersion: typeof version === "number" ? version : null
    });
  } catch (error) {
    return unavailable(failureText(error), error);
  }
  if (typeof signature !== "string") {
    return unavailable("the signature is not text");
  }
  let login;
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
  let stored;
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
function referenceLine(stage, failure) {
  const head = failureText(failure).split(":")[0].toLowerCase();
  const token = head.replace(/[^a-z0-9_]+/g, "_").replace(/^_+|_+$/g, "").slice(0, 40).replace(/_+$/, "");
  return `${stage}:${token === "" ? "unknown" : token}`;
}
function classifyKeysFailure(error) {
  const head = failureText(error).split(":")[0];
  if (head === "keychain_unavailable") {
    return "locked_keys";
  }
  if (head === "keychain_store_failed") {
    return "no_secure_storage";
  }
  return isMissingFeature(error) ? "unsupported" : "generic";
}
function readPublicKeys(value) {
  if (typeof value !== "object" || value === null) {
    return null;
  }
  const r = value;
  const id = r.device_id;
  if (id !== null && typeof id !== "string" || [r.ed25519_pk, r.mlkem_pk, r.x25519_pk, r.machine_name].some((v) => typeof v !== "string")) {
    return null;
  }
  return {
    device_id: typeof id === "string" && id !== "" ? id : null,
    ed25519_pk: r.ed25519_pk,
    mlkem_pk: r.mlkem_pk,
    x25519_pk: r.x25519_pk,
    machine_name: r.machine_name
  };
}
async function getPublicKeys(native) {
  const keys = readPublicKeys(await native.invoke("device_get_pubkeys", {}));
  if (keys === null) {
    throw "device_keys_malformed: the device keys reply is not a key record";
  }
  return keys;
}
export {
  classifyKeysFailure,
  deviceLogin,
  getPublicKeys,
  readLoginResponse,
  readPublicKeys,
  referenceLine
};
