import { failureText } from "../failures.js";
import { classifyKeysFailure, getPublicKeys } from "./login.js";
const LOGIN_PAUSES_MS = [1e3, 2e3];
function sleep(timers, ms) {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}
class SignInGate {
  constructor(deps) {
    this.deps = deps;
    this.setUp = null;
  }
  async run() {
    const { native } = this.deps;
    if (this.deps.explicitSignOut()) {
      await native.invoke("device_clear_session", {}).catch((error) => this.deps.log("could not clear the session", failureText(error)));
      return { kind: "pairing", keysFailure: null };
    }
    this.setUp ?? (this.setUp = this.deviceSetUp());
    const early = await this.setUp;
    let keys;
    try {
      keys = await getPublicKeys(native);
    } catch (error) {
      return { kind: "pairing", keysFailure: { kind: classifyKeysFailure(error), error } };
    }
    const deviceId = this.deviceId(keys);
    if (deviceId === null) {
      return { kind: "pairing", keysFailure: null };
    }
    let result = early !== null && early.deviceId === deviceId && (early.result === "signed_in" || early.result === "locked") ? early : null;
    this.setUp = Promise.resolve(null);
    let rejectedInRow = 0;
    for (let attempt = 0; result === null || result.result !== "signed_in" && result.result !== "locked"; attempt++) {
      if (attempt >= 3) {
        break;
      }
      if (attempt > 0) {
        await sleep(this.deps.timers, LOGIN_PAUSES_MS[attempt - 1]);
      }
      result = await this.deps.login(deviceId);
      rejectedInRow = result.result === "rejected" ? rejectedInRow + 1 : 0;
      if (rejectedInRow >= 2) {
        break;
      }
    }
    if (result === null) {
      return { kind: "unavailable", deviceId, reason: "no login", missing: false };
    }
    switch (result.result) {
      case "signed_in":
        return { kind: "signed_in", result };
      case "locked":
        return { kind: "locked", result };
      case "rejected":
        if (rejectedInRow >= 2) {
          await native.invoke("device_forget_account", { deviceId }).catch((error) => this.deps.log("could not forget the account", failureText(error)));
          return { kind: "rejected", deviceId };
        }
        return { kind: "unavailable", deviceId, reason: result.reason, missing: false };
      default:
        return { kind: "unavailable", deviceId, reason: result.reason, missing: result.missing };
    }
  }
  deviceId(keys) {
    const own = this.deps.accountDeviceId();
    if (own !== null) {
      return own;
    }
    if (keys.device_id !== null) {
      this.deps.adoptDeviceId(keys.device_id);
    }
    return keys.device_id;
  }
  async deviceSetUp() {
    try {
      const keys = await getPublicKeys(this.deps.native);
      const deviceId = this.deviceId(keys);
      return deviceId === null ? null : await this.deps.login(deviceId);
    } catch {
      return null;
    }
  }
}
const WAIT_STEPS_MS = [1e4, 3e4, 6e4, 12e4];
function waitBeforeRetry(attempt) {
  return WAIT_STEPS_MS[Math.min(attempt, WAIT_STEPS_MS.length - 1)];
}
export {
  SignInGate,
  sleep,
  waitBeforeRetry
};
