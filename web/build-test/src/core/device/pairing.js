import { failureText } from "../failures.js";
import { readStored, writeStored } from "../ports.js";
import { Observable } from "../observable.js";
import { isOk, responseJson } from "./api_client.js";
import { classifyKeysFailure, getPublicKeys, referenceLine } from "./login.js";
const CODES_KEY = "quelt.pairing.codes";
const CODES_PER_DEVICE = 5;
const REUSE_MIN_MS = 9e4;
function pollDelay(poll) {
  return poll < 10 ? 3e3 : poll < 20 ? 5e3 : 8e3;
}
function bareCode(code) {
  return code.replace(/-/g, "");
}
class Pairing {
  constructor(deps) {
    this.deps = deps;
    this.state = new Observable({ phase: "starting" });
    this.keys = null;
    this.polls = 0;
    this.timer = null;
    this.run = 0;
  }
  async start() {
    this.stop();
    const run = ++this.run;
    this.state.set({ phase: "starting" });
    try {
      this.keys = await getPublicKeys(this.deps.native);
    } catch (error) {
      this.fail("keys", error, classifyKeysFailure(error));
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
          envelope_versions: [1, 2]
        });
        if (run !== this.run) return;
        if (response.status === 429) {
          this.state.set({ phase: "rate_limited" });
          return;
        }
        const body = responseJson(response);
        if (!isOk(response) || typeof body?.code !== "string" || typeof body.expires_in !== "number" || body.expires_in <= 0) {
          throw `http_${response.status}: the code request failed`;
        }
        shown = { code: body.code, ed25519_pk: keys.ed25519_pk, expires_at: this.deps.timers.now() + body.expires_in * 1e3 };
        this.remember(shown);
      } catch (error) {
        if (run === this.run) this.fail("request", error, "generic");
        return;
      }
    }
    this.state.set({ phase: "code", code: shown.code, expiresAt: shown.expires_at });
    this.polls = 0;
    this.schedule(run);
  }
  stop() {
    this.run++;
    this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }
  remainingSeconds() {
    const state = this.state.get();
    return state.phase === "code" ? Math.max(0, Math.ceil((state.expiresAt - this.deps.timers.now()) / 1e3)) : 0;
  }
  async copyCode() {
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
        () => false
      );
    }
  }
  schedule(run) {
    const delay = pollDelay(this.polls);
    this.timer = this.deps.timers.setTimeout(() => void this.poll(run), delay);
  }
  async poll(run) {
    if (run !== this.run || this.keys === null) return;
    this.polls++;
    const shown = this.state.get();
    const shownCode = shown.phase === "code" ? shown.code : null;
    for (const entry of this.codes(this.keys.ed25519_pk)) {
      if (entry.expires_at <= this.deps.timers.now()) {
        this.drop(entry.code);
        continue;
      }
      let status = null;
      try {
        const response = await this.deps.api.request({ path: `/core/v1/auth/device/code/status?code=${encodeURIComponent(bareCode(entry.code))}` });
        status = isOk(response) ? responseJson(response) : null;
      } catch (error) {
        this.deps.log("pairing status not read", failureText(error));
      }
      if (run !== this.run) return;
      if (status?.status === "expired") {
        this.drop(entry.code);
      } else if (status?.status === "confirmed") {
        if (typeof status.device_id !== "string" || typeof status.sealed_envelope !== "string") {
          this.fail("pair", "confirmation_incomplete: the confirmation carries no device", "generic");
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
  async complete(deviceId, envelope) {
    this.state.set({ phase: "completing" });
    const { native } = this.deps;
    try {
      await native.invoke("device_set_id", { deviceId });
      await native.invoke("device_unseal_vault_envelope", { envelopeB64: envelope, deviceId });
      const result = await this.deps.login(deviceId);
      if (result.result !== "signed_in") {
        throw `login_${result.result}: ${"reason" in result ? result.reason : "locked"}`;
      }
      await this.deps.openAccount(result);
      this.state.set({ phase: "done" });
    } catch (error) {
      await native.invoke("device_forget_account", { deviceId }).catch((e) => this.deps.log("could not forget the account", failureText(e)));
      this.fail("complete", error, "generic");
    }
  }
  fail(stage, error, kind) {
    this.deps.log(`pairing failed at ${stage}`, failureText(error));
    this.state.set({ phase: "error", kind, reference: referenceLine(stage, error), detail: failureText(error) });
  }
  allCodes() {
    try {
      const value = JSON.parse(readStored(this.deps.store, CODES_KEY) ?? "[]");
      return Array.isArray(value) ? value.filter(
        (e) => typeof e === "object" && e !== null && typeof e.code === "string" && typeof e.ed25519_pk === "string" && typeof e.expires_at === "number"
      ) : [];
    } catch {
      return [];
    }
  }
  codes(pk) {
    return this.allCodes().filter((entry) => entry.ed25519_pk === pk);
  }
  remember(entry) {
    const now = this.deps.timers.now();
    const all = this.allCodes().filter((e) => e.expires_at > now && e.code !== entry.code);
    const mine = [entry, ...all.filter((e) => e.ed25519_pk === entry.ed25519_pk)].slice(0, CODES_PER_DEVICE);
    writeStored(this.deps.store, CODES_KEY, JSON.stringify([...mine, ...all.filter((e) => e.ed25519_pk !== entry.ed25519_pk)]));
  }
  drop(code) {
    writeStored(this.deps.store, CODES_KEY, JSON.stringify(this.allCodes().filter((entry) => entry.code !== code)));
  }
}
export {
  Pairing,
  bareCode,
  pollDelay
};
