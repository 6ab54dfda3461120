import { failureText } from "../failures.js";
import { readStored, writeStored } from "../ports.js";
const SLOTS = ["access_token", "csrf"];
const LEGACY_SLOT_KEYS = { access_token: "quelt.auth.accessToken", csrf: "quelt.auth.csrfToken" };
class SessionTokens {
  constructor(native, store, log) {
    this.native = native;
    this.store = store;
    this.log = log;
    this.values = { access_token: null, csrf: null };
    this.written = false;
  }
  get access() {
    return this.values.access_token;
  }
  get csrf() {
    return this.values.csrf;
  }
  // Once at page start: both slots; a token left in the page's storage moves into an empty slot.
  async load() {
    await Promise.all(
      SLOTS.map(async (slot) => {
        let value = null;
        try {
          const reply = await this.native.invoke("device_auth_store_get", { slot });
          value = typeof reply === "string" && reply !== "" ? reply : null;
        } catch (error) {
          this.log(`could not read the ${slot} slot`, failureText(error));
        }
        const legacy = readStored(this.store, LEGACY_SLOT_KEYS[slot]);
        if (legacy !== null) {
          writeStored(this.store, LEGACY_SLOT_KEYS[slot], null);
          if (value === null && !this.written && legacy !== "") {
            value = legacy;
            await this.write(slot, legacy);
          }
        }
        if (!this.written || this.values[slot] === null) {
          this.values[slot] = value;
        }
      })
    );
  }
  setAccess(token) {
    return this.set("access_token", token);
  }
  setCsrf(token) {
    return this.set("csrf", token);
  }
  async clear() {
    this.values.access_token = null;
    this.values.csrf = null;
    this.written = true;
    try {
      await this.native.invoke("device_auth_store_clear", {});
    } catch (error) {
      this.log("could not clear the session tokens", failureText(error));
    }
  }
  async set(slot, value) {
    this.values[slot] = value;
    this.written = true;
    await this.write(slot, value);
  }
  async write(slot, value) {
    try {
      await this.native.invoke("device_auth_store_set", { slot, value });
    } catch (error) {
      this.log(`could not store the ${slot} slot; kept for this page only`, failureText(error));
    }
  }
}
class RefreshTokens {
  constructor(native, log) {
    this.native = native;
    this.log = log;
    this.memory = /* @__PURE__ */ new Map();
    this.nativeUsable = true;
  }
  // Stores the token; the returned record carries the marker, or no token at all when the
  // native store failed (the token then stays in memory only).
  async set(account, value) {
    const { refresh_token: _old, refresh_native: _marker, ...rest } = account;
    if (this.nativeUsable) {
      try {
        await this.native.invoke("device_refresh_token_set", { accountId: account.account_id, value });
        this.memory.delete(account.account_id);
        return { ...rest, refresh_native: true };
      } catch (error) {
        this.nativeUsable = false;
        this.log("could not store a refresh token natively; kept for this page only", failureText(error));
      }
    }
    this.memory.set(account.account_id, value);
    return rest;
  }
  // The token and the record as it should be stored from now on.
  async get(account) {
    const held = this.memory.get(account.account_id);
    if (held !== void 0) {
      return { token: held, record: account };
    }
    if (account.refresh_token !== void 0) {
      const token = account.refresh_token;
      return { token, record: await this.set(account, token) };
    }
    if (account.refresh_native !== true || !this.nativeUsable) {
      return { token: null, record: account };
    }
    try {
      const reply = await this.native.invoke("device_refresh_token_get", { accountId: account.account_id });
      return { token: typeof reply === "string" && reply !== "" ? reply : null, record: account };
    } catch {
      return { token: null, record: account };
    }
  }
  async remove(accountId) {
    this.memory.delete(accountId);
    try {
      await this.native.invoke("device_refresh_token_remove", { accountId });
    } catch (error) {
      this.log("could not remove a refresh token", failureText(error));
    }
  }
  // Clears every refresh token; rejects with the native failure after forgetting the memory copies.
  async clear() {
    this.memory.clear();
    await this.native.invoke("device_refresh_token_clear", {});
  }
}
export {
  LEGACY_SLOT_KEYS,
  RefreshTokens,
  SessionTokens
};
