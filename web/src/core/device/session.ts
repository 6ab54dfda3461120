// The device's side of the page's session: the sign-in gate and the screen it picks, pairing,
// the app lock, the sync socket, and the sign-out, removal and erase sequences.

import { failureText, isMissingFeature } from "../failures.js";
import { Observable } from "../observable.js";
import { readStored, writeStored, type Env, type Native } from "../ports.js";
import { directApiBase, RELAY_ORIGIN_KEY, storedConnectionMethod, syncUrlFromApiBase } from "../service.js";
import { ApiClient, pageDeviceId } from "./api_client.js";
import { AppLock } from "./app_lock.js";
import { SignInGate, sleep, waitBeforeRetry, type GateOutcome } from "./gate.js";
import { deviceLogin, type LoginResponse, type LoginResult } from "./login.js";
import { Pairing } from "./pairing.js";
import { SessionPassphrase, type PageKeyHolder } from "./passphrase.js";
import { SyncClient } from "./sync_client.js";
import type { SocketHandlers, SyncTransport } from "./sync_socket.js";
import { RefreshTokens, SessionTokens, type AccountRecord } from "./tokens.js";

export type DeviceScreen =
  | { screen: "checking" }
  | { screen: "outside" }
  | { screen: "pairing" }
  | { screen: "waiting"; retryAt: number; reason: string }
  | { screen: "unlock"; deviceId: string; failed: boolean }
  | { screen: "signed_in"; accountId: string; email: string | null; deviceId: string }
  | { screen: "unsupported"; detail: string };

const ACCOUNTS_KEY = "quelt.accounts";
const CURRENT_KEY = "quelt.accounts.current";
const SIGNED_OUT_KEY = "quelt.signedOut";
const PAGE_DEVICE_KEY = "quelt.pageDeviceId";
const EXPIRY_WINDOW_MS = 10 * 60_000;
const EXPIRY_KEEPS = 3;
const SIGN_OUT_WAIT_MS = 2000;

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

  constructor(private readonly deps: SessionDeps) {
    const { env, native } = deps;
    const store = env.store;
    const apiBase = directApiBase();
    this.sync = new SyncClient({
      native,
      timers: env.timers,
      random: env.random,
      url: syncUrlFromApiBase(apiBase),
      accessToken: () => this.tokens?.access ?? null,
      lockdown: deps.lockdown,
      lowNetwork: deps.lowNetwork,
      pageSocket: deps.pageSocket,
    });
    if (native === null) {
      this.screen.set({ screen: "outside" });
      return;
    }
    const page = pageDeviceId(readStored(store, PAGE_DEVICE_KEY), env.random);
    if (page.fresh) writeStored(store, PAGE_DEVICE_KEY, page.id);
    const method = storedConnectionMethod(
      (key) => readStored(store, key),
      (key, value) => void writeStored(store, key, value),
    );
    this.tokens = new SessionTokens(native, store, env.log);
    this.refresh = new RefreshTokens(native, env.log);
    this.passphrase = new SessionPassphrase(native, store, deps.keys, env.log);
    this.appLock = new AppLock(native, store, env.log, deps.pinIterations);
    this.api = new ApiClient({
      native,
      timers: env.timers,
      apiBase,
      method: () => method,
      relayOrigin: () => readStored(store, RELAY_ORIGIN_KEY),
      pageDeviceId: page.id,
      accessToken: () => this.tokens?.access ?? null,
      csrfToken: () => this.tokens?.csrf ?? null,
      lowNetwork: deps.lowNetwork,
      // A device can always sign in again with its own key: that is the session refresh.
      refreshSession: () => this.relogin(),
      recoverCsrf: () => this.relogin(),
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
    if (state.screen !== "unlock" || this.appLock === null || this.passphrase === null) return false;
    const ok = await this.appLock.check(state.deviceId, pin);
    const passphrase = ok ? await this.passphrase.read(state.deviceId) : null;
    const held = this.heldLogin;
    if (passphrase === null || held === null || held.deviceId !== state.deviceId) {
      this.screen.set({ ...state, failed: true });
      return false;
    }
    this.heldLogin = null;
    await this.openAccount(held.deviceId, held.login, passphrase);
    return true;
  }

  async enableAppLock(pin: string): Promise<boolean> {
    const state = this.screen.get();
    return state.screen === "signed_in" && this.appLock !== null ? this.appLock.enable(state.deviceId, pin) : false;
  }

  async disableAppLock(): Promise<boolean> {
    const state = this.screen.get();
    if (state.screen !== "signed_in" || this.appLock === null || this.passphrase === null) return false;
    const passphrase = await this.passphrase.read(state.deviceId);
    return passphrase !== null && this.appLock.disable(state.deviceId, passphrase);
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

  async removeAccount(accountId: string): Promise<void> {
    const native = this.deps.native;
    const account = this.accounts().find((a) => a.account_id === accountId);
    if (native === null || account === undefined) return;
    if (account.device_id !== null) {
      await native.invoke("device_forget_account", { deviceId: account.device_id }).catch((e: unknown) => this.deps.env.log("could not forget the account", failureText(e)));
    }
    await this.refresh?.remove(accountId);
    this.saveAccounts(this.accounts().filter((a) => a.account_id !== accountId));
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
    this.saveAccounts([]);
    writeStored(this.deps.env.store, CURRENT_KEY, null);
    await this.tokens?.clear();
    if (refreshFailure !== null) throw refreshFailure;
  }

  // The service ended the session: the pairing is kept at most 3 times in 10 minutes.
  async sessionExpired(): Promise<void> {
    const native = this.deps.native;
    const account = this.current();
    if (native === null || account === null) return;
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
        this.screen.set({ screen: "unlock", deviceId: outcome.result.deviceId, failed: false });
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
        this.screen.set({ screen: "pairing" });
        await this.pairing?.start();
    }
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
