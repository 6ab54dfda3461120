// The sign-in gate at start: device set-up once per page life, the device id, up to three
// device logins, and the outcome that picks the screen.

import { failureText } from "../failures.js";
import type { Logger, Native, Timers } from "../ports.js";
import { classifyKeysFailure, getPublicKeys, type DevicePublicKeys, type KeysFailure, type LoginResult } from "./login.js";

export type GateOutcome =
  | { kind: "signed_in"; result: Extract<LoginResult, { result: "signed_in" }> }
  | { kind: "locked"; result: Extract<LoginResult, { result: "locked" }> }
  | { kind: "rejected"; deviceId: string }
  | { kind: "unavailable"; deviceId: string; reason: string; missing: boolean }
  | { kind: "pairing"; keysFailure: { kind: KeysFailure; error: unknown } | null };

export interface GateDeps {
  native: Native;
  timers: Timers;
  log: Logger;
  explicitSignOut(): boolean;
  // The current account's device id, when it has one; `adopt` gives an account without one the
  // device's id.
  accountDeviceId(): string | null;
  adoptDeviceId(deviceId: string): void;
  login(deviceId: string): Promise<LoginResult>;
}

const LOGIN_PAUSES_MS = [1000, 2000];

export function sleep(timers: Timers, ms: number): Promise<void> {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}

export class SignInGate {
  private setUp: Promise<LoginResult | null> | null = null;

  constructor(private readonly deps: GateDeps) {}

  async run(): Promise<GateOutcome> {
    const { native } = this.deps;
    if (this.deps.explicitSignOut()) {
      await native.invoke("device_clear_session", {}).catch((error: unknown) => this.deps.log("could not clear the session", failureText(error)));
      return { kind: "pairing", keysFailure: null };
    }
    this.setUp ??= this.deviceSetUp();
    const early = await this.setUp;
    let keys: DevicePublicKeys;
    try {
      keys = await getPublicKeys(native);
    } catch (error) {
      return { kind: "pairing", keysFailure: { kind: classifyKeysFailure(error), error } };
    }
    const deviceId = this.deviceId(keys);
    if (deviceId === null) {
      return { kind: "pairing", keysFailure: null };
    }
    let result: LoginResult | null = early !== null && early.deviceId === deviceId && (early.result === "signed_in" || early.result === "locked") ? early : null;
    // The set-up's login is used once; a later run of the gate logs in afresh.
    this.setUp = Promise.resolve(null);
    let rejectedInRow = 0;
    for (let attempt = 0; result === null || (result.result !== "signed_in" && result.result !== "locked"); attempt++) {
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
          await native
            .invoke("device_forget_account", { deviceId })
            .catch((error: unknown) => this.deps.log("could not forget the account", failureText(error)));
          return { kind: "rejected", deviceId };
        }
        return { kind: "unavailable", deviceId, reason: result.reason, missing: false };
      default:
        return { kind: "unavailable", deviceId, reason: result.reason, missing: result.missing };
    }
  }

  private deviceId(keys: DevicePublicKeys): string | null {
    const own = this.deps.accountDeviceId();
    if (own !== null) {
      return own;
    }
    if (keys.device_id !== null) {
      this.deps.adoptDeviceId(keys.device_id);
    }
    return keys.device_id;
  }

  private async deviceSetUp(): Promise<LoginResult | null> {
    try {
      const keys = await getPublicKeys(this.deps.native);
      const deviceId = this.deviceId(keys);
      // Without a device id the gate itself raises the need for pairing.
      return deviceId === null ? null : await this.deps.login(deviceId);
    } catch {
      return null;
    }
  }
}

// Waiting for the service: 10 s, 30 s, 60 s, then every 120 s.
const WAIT_STEPS_MS = [10_000, 30_000, 60_000, 120_000];

export function waitBeforeRetry(attempt: number): number {
  return WAIT_STEPS_MS[Math.min(attempt, WAIT_STEPS_MS.length - 1)];
}
