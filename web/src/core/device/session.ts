// The device's side of the page's session: the sign-in gate and the screen it picks, pairing,
// the app lock, the sync socket, and the sign-out, removal and erase sequences.

import { failureText, isMissingFeature } from "../failures.js";
import { Observable } from "../observable.js";
import { readStored, writeStored, type Env, type Native } from "../ports.js";
import {
  directApiBase,
  RELAY_ORIGIN_KEY,
  relayOriginAllowed,
  STORED_METHOD_KEY,
  storedConnectionMethod,
  syncUrlFor,
  type ConnectionMethod,
} from "../service.js";
import { ApiClient, isOk, pageDeviceId, responseJson } from "./api_client.js";
import { AppLock, lockKey } from "./app_lock.js";
import { SignInGate, sleep, waitBeforeRetry, type GateOutcome } from "./gate.js";
import { deviceLogin, getPublicKeys, type LoginResponse, type LoginResult } from "./login.js";
import { provisionUrl, shellOpen } from "../shell_open.js";
import { Pairing } from "./pairing.js";
import { passphraseKey, SessionPassphrase, type PageKeyHolder } from "./passphrase.js";
import { SyncClient } from "./sync_client.js";
import type { SocketHandlers, SyncTransport } from "./sync_socket.js";
import { RefreshTokens, SessionTokens, type AccountRecord } from "./tokens.js";

export type DeviceScreen =
  | { screen: "checking" }
  | { screen: "outside" }
  | { screen: "pairing" }
  | { screen: "waiting"; retryAt: number; reason: string }
  // stuck: the native side holds the passphrase under a PIN, but this page has no PIN record or
  // no sealed passphrase of its own to finish with; only pairing again gets out.
  | { screen: "unlock"; deviceId: string; failed: boolean; stuck: boolean }
  | { screen: "signed_in"; accountId: string; email: string | null; deviceId: string }
  | { screen: "unsupported"; detail: string };

const ACCOUNTS_KEY = "quelt.accounts";
const CURRENT_KEY = "quelt.accounts.current";
const SIGNED_OUT_KEY = "quelt.signedOut";
const PAGE_DEVICE_KEY = "quelt.pageDeviceId";
const EXPIRY_WINDOW_MS = 10 * 60_000;
const EXPIRY_KEEPS = 3;
const SIGN_OUT_WAIT_MS = 2000;
// Service endpoints as this build speaks them:
//   GET  /core/v1/connection-info -> {relay_origin}
//   POST /core/v1/auth/device/revoke {device_id} -> 2xx   (the device no longer signs in)
const CONNECTION_INFO_PATH = "/core/v1/connection-info";
const REVOKE_PATH = "/core/v1/auth/device/revoke";

export type AppLockChange = "done" | "wrong_pin" | "failed";

export interface SessionDeps {
  env: Env;
  native: Native | null;
  keys: PageKeyHolder;
  lockdown(): boolean;
  lowNetwork(): boolean;
  pageSocket: ((url: string, handlers: SocketHandlers) => SyncTransport) | null;
  copyFallback(text: string): Promise<void>;
  clearNotifications(): Promise<void>;
  pinIterations?: number;
}

export class DeviceSession {
  readonly screen = new Observable<DeviceScreen>({ screen: "checking" });
  readonly pairing: Pairing | null = null;
  readonly sync: SyncClient;
  readonly api: ApiClient | null = null;
  readonly appLock: AppLock | null = null;
  private readonly tokens: SessionTokens | null = null;
  private readonly refresh: RefreshTokens | null = null;
  private readonly passphrase: SessionPassphrase | null = null;
  private readonly gate: SignInGate | null = null;
  private heldLogin: Extract<LoginResult, { result: "locked" }> | null = null;
  private waitAttempt = 0;
  private waitTimer: unknown = null;
  private gateRunning = false;
  private expiries: number[] = [];
  private relogging: Promise<boolean> | null = null;
  private method: ConnectionMethod = "direct";
  private keychainResetSent = false;
  // The device whose login gave the session tokens the page holds now.
  private tokensFor: string | null = null;

  constructor(private readonly deps: SessionDeps) {
    const { env, native } = deps;
    const store = env.store;
    const apiBase = directApiBase();
    this.sync = new SyncClient({
      native,
      timers: env.timers,
      random: env.random,
      url: () => syncUrlFor(this.method, readStored(store, RELAY_ORIGIN_KEY), apiBase),
      accessToken: () => this.tokens?.access ?? null,
      lockdown: deps.lockdown,
      lowNetwork: deps.lowNetwork,
      pageSocket: deps.pageSocket,
      onAuthFailing: () => void this.sessionExpired(),
    });
    if (native === null) {
      this.screen.set({ screen: "outside" });
      return;
    }
    const page = pageDeviceId(readStored(store, PAGE_DEVICE_KEY), env.random);
    if (page.fresh) writeStored(store, PAGE_DEVICE_KEY, page.id);
    this.method = storedConnectionMethod(
      (key) => readStored(store, key),
      (key, value) => void writeStored(store, key, value),
    );
    this.tokens = new SessionTokens(native, store, env.log);
    this.refresh = new RefreshTokens(native, env.log);
    this.passphrase = new SessionPassphrase(native, store, deps.keys, env.log, () => this.resetKeychainOnce());
    this.appLock = new AppLock(native, store, env.log, deps.pinIterations);
    this.api = new ApiClient({
      native,
      timers: env.timers,
      apiBase,
      method: () => this.method,
      relayOrigin: () => readStored(store, RELAY_ORIGIN_KEY),
      pageDeviceId: page.id,
      accessToken: () => this.tokens?.access ?? null,
      csrfToken: () => this.tokens?.csrf ?? null,
      lowNetwork: deps.lowNetwork,
      // A device can always sign in again with its own key: that is the session refresh.
      refreshSession: () => this.relogin(),
      recoverCsrf: () => this.relogin(),
      sessionExpired: () => void this.sessionExpired(),
    });
    const login = (deviceId: string) => this.login(deviceId);
    this.gate = new SignInGate({
      native,
      timers: env.timers,
      log: env.log,
      explicitSignOut: () => readStored(store, SIGNED_OUT_KEY) === "1",
      accountDeviceId: () => this.current()?.device_id ?? null,
      adoptDeviceId: (deviceId) => {
        const account = this.current();
        if (account !== null && account.device_id === null) this.saveAccount({ ...account, device_id: deviceId });
      },
      login,
    });
    this.pairing = new Pairing({
      native,
      api: this.api,
      store,
      timers: env.timers,
      log: env.log,
      login,
      openAccount: (result) => this.openAccount(result.deviceId, result.login, result.passphrase),
      revokeDevice: (deviceId) => this.revokeFailedPairing(deviceId),
      dropLogin: (deviceId) => this.dropLogin(deviceId),
      copyFallback: deps.copyFallback,
    });
    this.pairing.state.subscribe((state) => {
      if (state.phase === "error" && state.kind === "unsupported") {
        this.screen.set({ screen: "unsupported", detail: state.detail });
      }
    });
  }

  async start(): Promise<void> {
    if (this.tokens === null) return;
    await this.tokens.load();
    await this.runGate();
  }

  // The waiting screen's "Try now", and the network coming back.
  tryNow(): Promise<void> {
    return this.screen.get().screen === "waiting" ? this.runGate() : Promise.resolve();
  }

  // "Try again" on the pairing screen. When the device's keys could not be read (a locked
  // keyring), the device may be paired already: the sign-in gate decides again, so a paired
  // device signs in instead of asking for a new code.
  retryPairing(): Promise<void> {
    const state = this.pairing?.state.get();
    if (state?.phase === "error" && state.stage === "keys") return this.runGate();
    return this.pairing?.start() ?? Promise.resolve();
  }

  async unlock(pin: string): Promise<boolean> {
    const state = this.screen.get();
    if (state.screen !== "unlock" || state.stuck || this.appLock === null || this.passphrase === null) return false;
    const ok = await this.appLock.check(state.deviceId, pin);
    const passphrase = ok ? await this.passphrase.read(state.deviceId) : null;
    const held = this.heldLogin;
    if (passphrase === null || held === null || held.deviceId !== state.deviceId) {
      // The right PIN without a passphrase to open: no PIN will ever do.
      this.screen.set({ ...state, failed: true, stuck: ok && passphrase === null });
      return false;
    }
    this.heldLogin = null;
    await this.openAccount(held.deviceId, held.login, passphrase);
    return true;
  }

  // The unlock screen's way out when it cannot finish: the sign-in gate's own, forgetting the
  // account on this device and pairing again.
  async forgetAndPair(): Promise<void> {
    const state = this.screen.get();
    const native = this.deps.native;
    if (state.screen !== "unlock" || native === null) return;
    this.heldLogin = null;
    await native
      .invoke("device_forget_account", { deviceId: state.deviceId })
      .catch((e: unknown) => this.deps.env.log("could not forget the account", failureText(e)));
    this.dropDeviceData(state.deviceId);
    this.saveAccounts(this.accounts().map((a) => (a.device_id === state.deviceId ? { ...a, device_id: null } : a)));
    await this.tokens?.clear();
    this.screen.set({ screen: "pairing" });
    await this.pairing?.start();
  }

  async enableAppLock(pin: string): Promise<boolean> {
    const state = this.screen.get();
    return state.screen === "signed_in" && this.appLock !== null ? this.appLock.enable(state.deviceId, pin) : false;
  }

  // Switching the lock off asks for the PIN first.
  async disableAppLock(pin: string): Promise<AppLockChange> {
    const state = this.screen.get();
    if (state.screen !== "signed_in" || this.appLock === null || this.passphrase === null) return "failed";
    if (!(await this.appLock.check(state.deviceId, pin))) return "wrong_pin";
    const passphrase = await this.passphrase.read(state.deviceId);
    return passphrase !== null && (await this.appLock.disable(state.deviceId, passphrase)) ? "done" : "failed";
  }

  // Hands this device's pairing to the desktop mail bridge, labelled with the device's name.
  async provisionMailBridge(): Promise<void> {
    const native = this.deps.native;
    if (native === null) throw "only in the desktop app";
    const keys = await getPublicKeys(native);
    await shellOpen(native, provisionUrl(keys.machine_name));
  }

  connectionMethod(): ConnectionMethod {
    return this.method;
  }

  // Choosing the connection method: the relay's origin comes from the service's connection
  // info; without a relay origin of the service's own the choice is not taken.
  async setConnectionMethod(method: ConnectionMethod): Promise<boolean> {
    const api = this.api;
    if (api === null || method === this.method) return api !== null;
    const store = this.deps.env.store;
    const previous = this.method;
    if (method === "cdn_relay") {
      let origin: unknown = null;
      try {
        const response = await api.request({ path: CONNECTION_INFO_PATH });
        const info = isOk(response) ? responseJson(response) : null;
        origin = typeof info === "object" && info !== null ? (info as { relay_origin?: unknown }).relay_origin : null;
      } catch (error) {
        this.deps.env.log("could not read the connection info", failureText(error));
      }
      if (typeof origin !== "string" || !relayOriginAllowed(origin)) {
        this.method = previous;
        return false;
      }
      writeStored(store, RELAY_ORIGIN_KEY, origin);
    }
    this.method = method;
    writeStored(store, STORED_METHOD_KEY, method);
    this.sync.reconnect();
    return true;
  }

  appLockOn(): boolean {
    const state = this.screen.get();
    return state.screen === "signed_in" && this.appLock?.record(state.deviceId) != null;
  }

  // Signing out: of one account while others remain, or of the last (or all) accounts.
  async signOut(all = false): Promise<void> {
    const native = this.deps.native;
    const account = this.current();
    if (native === null || account === null) return;
    const others = this.accounts().filter((a) => a.account_id !== account.account_id);
    this.sync.stop("signed out");
    const log = this.deps.env.log;
    let call: Promise<unknown>;
    if (!all && others.length > 0 && account.device_id !== null) {
      call = native.invoke("device_forget_account", { deviceId: account.device_id });
      this.saveAccounts(others);
      writeStored(this.deps.env.store, CURRENT_KEY, others[0].account_id);
    } else {
      writeStored(this.deps.env.store, SIGNED_OUT_KEY, "1");
      // The account list is emptied: no account's refresh token may stay behind on disk.
      const refreshCleared = (this.refresh?.clear() ?? Promise.resolve()).catch((e: unknown) => log("could not clear the refresh tokens", failureText(e)));
      call = Promise.all([native.invoke("device_clear_session", {}), refreshCleared]);
      this.saveAccounts([]);
      writeStored(this.deps.env.store, CURRENT_KEY, null);
      void this.deps.clearNotifications();
    }
    if (account.device_id !== null) this.passphrase?.forget(account.device_id);
    await Promise.race([call.catch((e: unknown) => log("sign-out call failed", failureText(e))), sleep(this.deps.env.timers, SIGN_OUT_WAIT_MS)]);
    await this.tokens?.clear();
    this.screen.set({ screen: "pairing" });
    void this.pairing?.start();
  }

  // Removes an account from this device; the service is told first, while the session still
  // holds its tokens. Removing the current account ends its session here.
  async removeAccount(accountId: string): Promise<void> {
    const native = this.deps.native;
    const account = this.accounts().find((a) => a.account_id === accountId);
    if (native === null || account === undefined) return;
    const log = this.deps.env.log;
    const current = this.current()?.account_id === accountId;
    if (current) this.sync.stop("account removed");
    if (account.device_id !== null) {
      if (current) await this.tellServiceRemoved(account.device_id);
      await native.invoke("device_forget_account", { deviceId: account.device_id }).catch((e: unknown) => log("could not forget the account", failureText(e)));
    }
    await this.refresh?.remove(accountId);
    const others = this.accounts().filter((a) => a.account_id !== accountId);
    this.saveAccounts(others);
    if (!current) return;
    if (account.device_id !== null) this.dropDeviceData(account.device_id);
    writeStored(this.deps.env.store, CURRENT_KEY, others[0]?.account_id ?? null);
    await this.tokens?.clear();
    if (others.length > 0) {
      await this.runGate();
    } else {
      this.screen.set({ screen: "pairing" });
      await this.pairing?.start();
    }
  }

  // Ends the device's pairing. The refresh-token failure is passed on after the identity is gone.
  async erase(): Promise<void> {
    const native = this.deps.native;
    if (native === null) return;
    this.sync.stop("erased");
    let refreshFailure: unknown = null;
    try {
      await this.refresh?.clear();
    } catch (error) {
      this.deps.env.log("could not clear the refresh tokens", failureText(error));
      refreshFailure = error;
    }
    await native.invoke("device_clear_identity", {});
    for (const account of this.accounts()) if (account.device_id !== null) this.dropDeviceData(account.device_id);
    this.saveAccounts([]);
    writeStored(this.deps.env.store, CURRENT_KEY, null);
    // The identity's clearing took the session slots with it.
    this.tokens?.forget();
    this.heldLogin = null;
    this.screen.set({ screen: "pairing" });
    void this.pairing?.start();
    if (refreshFailure !== null) throw refreshFailure;
  }

  // The service ended the session: the pairing is kept at most 3 times in 10 minutes.
  async sessionExpired(): Promise<void> {
    const native = this.deps.native;
    const account = this.current();
    // Requests failing together are one expiry; only a signed-in session can expire.
    if (native === null || account === null || this.gateRunning || this.screen.get().screen !== "signed_in") return;
    const now = this.deps.env.timers.now();
    this.expiries = [...this.expiries.filter((at) => now - at < EXPIRY_WINDOW_MS), now];
    this.sync.stop("session expired");
    if (this.expiries.length > EXPIRY_KEEPS) {
      const others = this.accounts().filter((a) => a.account_id !== account.account_id);
      if (others.length > 0 && account.device_id !== null) {
        await native.invoke("device_forget_account", { deviceId: account.device_id }).catch(() => undefined);
      } else {
        await native.invoke("device_clear_session", {}).catch(() => undefined);
      }
    }
    await this.runGate();
  }

  private async runGate(): Promise<void> {
    if (this.gate === null || this.gateRunning) return;
    this.gateRunning = true;
    this.deps.env.timers.clearTimeout(this.waitTimer);
    this.screen.set({ screen: "checking" });
    let outcome: GateOutcome;
    try {
      outcome = await this.gate.run();
    } finally {
      this.gateRunning = false;
    }
    await this.apply(outcome);
  }

  private async apply(outcome: GateOutcome): Promise<void> {
    switch (outcome.kind) {
      case "signed_in":
        this.waitAttempt = 0;
        await this.openAccount(outcome.result.deviceId, outcome.result.login, outcome.result.passphrase);
        return;
      case "locked":
        this.waitAttempt = 0;
        this.heldLogin = outcome.result;
        this.screen.set({ screen: "unlock", deviceId: outcome.result.deviceId, failed: false, stuck: !this.canUnlock(outcome.result.deviceId) });
        return;
      case "unavailable": {
        if (outcome.missing) {
          this.screen.set({ screen: "unsupported", detail: outcome.reason });
          return;
        }
        const delay = waitBeforeRetry(this.waitAttempt++);
        this.screen.set({ screen: "waiting", retryAt: this.deps.env.timers.now() + delay, reason: outcome.reason });
        this.waitTimer = this.deps.env.timers.setTimeout(() => void this.runGate(), delay);
        return;
      }
      case "pairing":
        if (outcome.keysFailure !== null && outcome.keysFailure.kind === "unsupported") {
          this.screen.set({ screen: "unsupported", detail: failureText(outcome.keysFailure.error) });
          return;
        }
        this.screen.set({ screen: "pairing" });
        await this.pairing?.start();
        return;
      case "rejected":
        // The device id is forgotten: so is what the page kept for it.
        this.dropDeviceData(outcome.deviceId);
        this.screen.set({ screen: "pairing" });
        await this.pairing?.start();
    }
  }

  // The service is told that the device no longer signs in, with the session's own tokens; a
  // failure is logged and whatever the caller undoes goes on.
  private async tellServiceRemoved(deviceId: string): Promise<void> {
    const log = this.deps.env.log;
    if (this.api === null) return;
    await this.api
      .postJson(REVOKE_PATH, { device_id: deviceId }, true)
      .then((response) => (isOk(response) ? undefined : log("the service did not take the removal", String(response.status))))
      .catch((e: unknown) => log("could not tell the service", failureText(e)));
  }

  // A failed pairing whose login obtained a session: the confirmed device is revoked with it.
  // Without such a session there is nothing to say it with.
  private async revokeFailedPairing(deviceId: string): Promise<void> {
    if (this.tokensFor !== deviceId || this.tokens?.access == null) return;
    await this.tellServiceRemoved(deviceId);
  }

  // A pairing that did not complete leaves no session behind: its tokens and its account record.
  private async dropLogin(deviceId: string): Promise<void> {
    const left = this.accounts().filter((a) => a.device_id === deviceId);
    if (left.length === 0) return;
    for (const account of left) await this.refresh?.remove(account.account_id);
    this.saveAccounts(this.accounts().filter((a) => a.device_id !== deviceId));
    this.dropDeviceData(deviceId);
    await this.tokens?.clear();
  }

  // What the unlock needs of the page's own: the PIN record and the sealed passphrase.
  private canUnlock(deviceId: string): boolean {
    const store = this.deps.env.store;
    return this.appLock?.record(deviceId) != null && readStored(store, passphraseKey(deviceId)) !== null;
  }

  // The page's own data about a device id that is gone: its PIN record and sealed passphrase.
  private dropDeviceData(deviceId: string): void {
    this.passphrase?.forget(deviceId);
    writeStored(this.deps.env.store, lockKey(deviceId), null);
  }

  // The page's device wrap key failed its self-test: the native side is asked once per page life.
  private resetKeychainOnce(): void {
    const native = this.deps.native;
    if (native === null || this.keychainResetSent) return;
    this.keychainResetSent = true;
    void native.invoke("reset_webkit_crypto_keychain", {}).catch(() => undefined);
  }

  private login(deviceId: string): Promise<LoginResult> {
    const native = this.deps.native as Native;
    return deviceLogin({ native, api: this.api as ApiClient, takeTokens: (login) => this.takeTokens(deviceId, login) }, deviceId);
  }

  // One sign-in again for every request that needs it at the same time.
  private relogin(): Promise<boolean> {
    const deviceId = this.current()?.device_id ?? null;
    if (deviceId === null) return Promise.resolve(false);
    this.relogging ??= this.login(deviceId)
      .then((result) => result.result === "signed_in" || result.result === "locked")
      .finally(() => {
        this.relogging = null;
      });
    return this.relogging;
  }

  private async takeTokens(deviceId: string, login: LoginResponse): Promise<void> {
    this.tokensFor = deviceId;
    await this.tokens?.setAccess(login.access_token);
    if (login.csrf_token !== null) await this.tokens?.setCsrf(login.csrf_token);
    // The device that just signed in is the account's device from now on: after a rejection and
    // a new pairing the record would otherwise keep the forgotten id.
    const known = this.accounts().find((a) => a.account_id === login.account_id);
    let account: AccountRecord = { ...(known ?? { account_id: login.account_id }), device_id: deviceId };
    if (login.email !== null) account = { ...account, email: login.email };
    if (login.refresh_token !== null && this.refresh !== null) {
      account = await this.refresh.set(account, login.refresh_token);
    }
    this.saveAccount(account);
  }

  private async openAccount(deviceId: string, login: LoginResponse, passphrase: string): Promise<void> {
    // The vault itself is opened by the mail client, which is not part of this build.
    await this.passphrase?.save(deviceId, passphrase);
    writeStored(this.deps.env.store, SIGNED_OUT_KEY, null);
    writeStored(this.deps.env.store, CURRENT_KEY, login.account_id);
    this.pairing?.stop();
    this.screen.set({ screen: "signed_in", accountId: login.account_id, email: login.email, deviceId });
    this.sync.start();
  }

  accounts(): AccountRecord[] {
    try {
      const value = JSON.parse(readStored(this.deps.env.store, ACCOUNTS_KEY) ?? "[]") as unknown;
      return Array.isArray(value) ? value.filter((a): a is AccountRecord => typeof a?.account_id === "string") : [];
    } catch {
      return [];
    }
  }

  private current(): AccountRecord | null {
    const list = this.accounts();
    const id = readStored(this.deps.env.store, CURRENT_KEY);
    return list.find((a) => a.account_id === id) ?? list[0] ?? null;
  }

  private saveAccount(account: AccountRecord): void {
    const list = this.accounts().filter((a) => a.account_id !== account.account_id);
    this.saveAccounts([account, ...list]);
  }

  private saveAccounts(list: AccountRecord[]): void {
    writeStored(this.deps.env.store, ACCOUNTS_KEY, JSON.stringify(list.map(({ refresh_token: _t, ...rest }) => rest)));
  }
}

export { isMissingFeature };
