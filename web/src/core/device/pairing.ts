// Pairing a new device: a code the user confirms from a signed-in device, polled until the
// service confirms it, then completed through the native side and a device login.
//
// Service endpoints as this build speaks them:
//   POST /core/v1/auth/device/code {ed25519_pk, mlkem_pk, x25519_pk, machine_name, envelope_versions}
//        -> {code, expires_in}   (429: too many codes)
//   GET  /core/v1/auth/device/code/status?code=<code without dashes>
//        -> {status: "pending" | "expired" | "confirmed", device_id?, sealed_envelope?}

import { failureText } from "../failures.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native, type Timers } from "../ports.js";
import { Observable } from "../observable.js";
import { isOk, isUnreachable, responseJson, type ApiClient } from "./api_client.js";
import { classifyKeysFailure, getPublicKeys, referenceLine, type DevicePublicKeys, type KeysFailure, type LoginResult } from "./login.js";
import { openVault } from "./vault.js";

export type PairingState =
  | { phase: "starting" }
  | { phase: "code"; code: string; expiresAt: number }
  | { phase: "rate_limited" }
  | { phase: "expired" }
  | { phase: "completing" }
  | { phase: "done" }
  | { phase: "error"; stage: PairingStage; kind: PairingProblem; reference: string; detail: string };

export type PairingStage = "keys" | "request" | "pair" | "complete";

// What went wrong, as far as it changes what the person can do about it.
export type PairingProblem =
  | KeysFailure
  | "unreachable" // the service gave no answer
  | "service_error" // it answered, but not with what the pairing needs
  | "vault_locked" // the passphrase this device received does not open the account
  | "vault_unreadable" // the account's vault is of a form this build cannot open
  | "envelope_refused"; // what the service sealed for this device does not open with its keys

// A failure whose problem is known where it happens; its text is the reference's source.
class PairingFailure extends Error {
  constructor(
    readonly problem: PairingProblem,
    text: string,
  ) {
    super(text);
  }
}

// The problem behind a pairing failure at `stage`.
export function classifyPairingFailure(stage: PairingStage, error: unknown): PairingProblem {
  if (error instanceof PairingFailure) return error.problem;
  const keys = classifyKeysFailure(error);
  if (stage === "keys" || keys !== "generic") return keys;
  if (isUnreachable(error)) return "unreachable";
  const head = failureText(error).split(":")[0];
  if (head === "vault_locked" || head === "vault_unreadable") return head;
  if (head === "decrypt" || head === "envelope too short") return "envelope_refused";
  return stage === "complete" ? "generic" : "service_error";
}

export interface StoredCode {
  code: string;
  ed25519_pk: string;
  expires_at: number;
}

const CODES_KEY = "quelt.pairing.codes";
const CODES_PER_DEVICE = 5;
const REUSE_MIN_MS = 90_000;

// 3 s before each of the first 10 polls, 5 s before each of the next 10, then 8 s.
export function pollDelay(poll: number): number {
  return poll < 10 ? 3000 : poll < 20 ? 5000 : 8000;
}

export function bareCode(code: string): string {
  return code.replace(/-/g, "");
}

export interface PairingDeps {
  native: Native;
  api: ApiClient;
  store: KeyValueStore;
  timers: Timers;
  log: Logger;
  login(deviceId: string): Promise<LoginResult>;
  // Opens the account once its vault has opened with the passphrase.
  openAccount(result: Extract<LoginResult, { result: "signed_in" }>): Promise<void>;
  // Tells the service that the device of a failed pairing is gone, when the pairing's login
  // obtained a session to say it with; a failure is logged by the caller's side, never thrown.
  revokeDevice(deviceId: string): Promise<void>;
  // Drops what a login of the failed pairing left behind (tokens, the account record).
  dropLogin(deviceId: string): Promise<void>;
  copyFallback(text: string): Promise<void>;
}

export class Pairing {
  readonly state = new Observable<PairingState>({ phase: "starting" });
  private keys: DevicePublicKeys | null = null;
  private polls = 0;
  private timer: unknown = null;
  private run = 0;

  constructor(private readonly deps: PairingDeps) {}

  async start(): Promise<void> {
    this.stop();
    const run = ++this.run;
    this.state.set({ phase: "starting" });
    try {
      this.keys = await getPublicKeys(this.deps.native);
    } catch (error) {
      this.fail("keys", error);
      return;
    }
    const keys = this.keys;
    const now = this.deps.timers.now();
    const reusable = this.codes(keys.ed25519_pk).filter((entry) => entry.expires_at - now >= REUSE_MIN_MS);
    let shown = reusable.sort((a, b) => b.expires_at - a.expires_at)[0] ?? null;
    if (shown === null) {
      try {
        const response = await this.deps.api.postJson("/core/v1/auth/device/code", {
          ed25519_pk: keys.ed25519_pk,
          mlkem_pk: keys.mlkem_pk,
          x25519_pk: keys.x25519_pk,
          machine_name: keys.machine_name,
          envelope_versions: [1, 2],
        });
        if (run !== this.run) return;
        if (response.status === 429) {
          this.state.set({ phase: "rate_limited" });
          return;
        }
        const body = responseJson(response) as { code?: unknown; expires_in?: unknown } | null;
        if (!isOk(response) || typeof body?.code !== "string" || typeof body.expires_in !== "number" || body.expires_in <= 0) {
          throw `http_${response.status}: the code request failed`;
        }
        shown = { code: body.code, ed25519_pk: keys.ed25519_pk, expires_at: this.deps.timers.now() + body.expires_in * 1000 };
        this.remember(shown);
      } catch (error) {
        if (run === this.run) this.fail("request", error);
        return;
      }
    }
    this.state.set({ phase: "code", code: shown.code, expiresAt: shown.expires_at });
    this.polls = 0;
    this.schedule(run);
  }

  stop(): void {
    this.run++;
    this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  remainingSeconds(): number {
    const state = this.state.get();
    return state.phase === "code" ? Math.max(0, Math.ceil((state.expiresAt - this.deps.timers.now()) / 1000)) : 0;
  }

  async copyCode(): Promise<boolean> {
    const state = this.state.get();
    if (state.phase !== "code") {
      return false;
    }
    const text = bareCode(state.code);
    try {
      await this.deps.native.invoke("plugin:clipboard-manager|write_text", { text });
      return true;
    } catch {
      return this.deps.copyFallback(text).then(
        () => true,
        () => false,
      );
    }
  }

  private schedule(run: number): void {
    const delay = pollDelay(this.polls);
    this.timer = this.deps.timers.setTimeout(() => void this.poll(run), delay);
  }

  private async poll(run: number): Promise<void> {
    if (run !== this.run || this.keys === null) return;
    this.polls++;
    const shown = this.state.get();
    const shownCode = shown.phase === "code" ? shown.code : null;
    for (const entry of this.codes(this.keys.ed25519_pk)) {
      if (entry.expires_at <= this.deps.timers.now()) {
        this.drop(entry.code);
        continue;
      }
      let status = null as { status?: unknown; device_id?: unknown; sealed_envelope?: unknown } | null;
      try {
        const response = await this.deps.api.request({ path: `/core/v1/auth/device/code/status?code=${encodeURIComponent(bareCode(entry.code))}` });
        status = isOk(response) ? (responseJson(response) as typeof status) : null;
      } catch (error) {
        this.deps.log("pairing status not read", failureText(error));
      }
      if (run !== this.run) return;
      if (status?.status === "expired") {
        this.drop(entry.code);
      } else if (status?.status === "confirmed") {
        if (typeof status.device_id !== "string" || typeof status.sealed_envelope !== "string") {
          this.fail("pair", "confirmation_incomplete: the confirmation carries no device");
          return;
        }
        this.drop(entry.code);
        await this.complete(status.device_id, status.sealed_envelope);
        return;
      }
    }
    if (shownCode !== null && !this.codes(this.keys.ed25519_pk).some((entry) => entry.code === shownCode)) {
      this.state.set({ phase: "expired" });
      return;
    }
    this.schedule(run);
  }

  private async complete(deviceId: string, envelope: string): Promise<void> {
    this.state.set({ phase: "completing" });
    const { native } = this.deps;
    try {
      await native.invoke("device_set_id", { deviceId });
      await native.invoke("device_unseal_vault_envelope", { envelopeB64: envelope, deviceId });
      const result = await this.deps.login(deviceId);
      if (result.result !== "signed_in") {
        const text = `login_${result.result}: ${"reason" in result ? result.reason : "locked"}`;
        throw new PairingFailure(result.result === "unavailable" && result.unreachable === true ? "unreachable" : "service_error", text);
      }
      // Only a passphrase that opens the account's vault makes the pairing count.
      await openVault(result.login.vault, result.passphrase);
      await this.deps.openAccount(result);
      this.state.set({ phase: "done" });
    } catch (error) {
      // The service confirmed the device: left registered there, every failed try would add one.
      await this.deps.revokeDevice(deviceId).catch((e: unknown) => this.deps.log("could not tell the service", failureText(e)));
      await native.invoke("device_forget_account", { deviceId }).catch((e: unknown) => this.deps.log("could not forget the account", failureText(e)));
      await this.deps.dropLogin(deviceId).catch((e: unknown) => this.deps.log("could not drop the pairing's session", failureText(e)));
      this.fail("complete", error);
    }
  }

  private fail(stage: PairingStage, error: unknown): void {
    this.deps.log(`pairing failed at ${stage}`, failureText(error));
    const kind = classifyPairingFailure(stage, error);
    this.state.set({ phase: "error", stage, kind, reference: referenceLine(stage, error), detail: failureText(error) });
  }

  private allCodes(): StoredCode[] {
    try {
      const value = JSON.parse(readStored(this.deps.store, CODES_KEY) ?? "[]") as unknown;
      return Array.isArray(value)
        ? value.filter(
            (e): e is StoredCode =>
              typeof e === "object" && e !== null && typeof e.code === "string" && typeof e.ed25519_pk === "string" && typeof e.expires_at === "number",
          )
        : [];
    } catch {
      return [];
    }
  }

  private codes(pk: string): StoredCode[] {
    return this.allCodes().filter((entry) => entry.ed25519_pk === pk);
  }

  private remember(entry: StoredCode): void {
    const now = this.deps.timers.now();
    const all = this.allCodes().filter((e) => e.expires_at > now && e.code !== entry.code);
    const mine = [entry, ...all.filter((e) => e.ed25519_pk === entry.ed25519_pk)].slice(0, CODES_PER_DEVICE);
    writeStored(this.deps.store, CODES_KEY, JSON.stringify([...mine, ...all.filter((e) => e.ed25519_pk !== entry.ed25519_pk)]));
  }

  private drop(code: string): void {
    writeStored(this.deps.store, CODES_KEY, JSON.stringify(this.allCodes().filter((entry) => entry.code !== code)));
  }
}
