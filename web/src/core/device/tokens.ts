// Session tokens and refresh tokens live in native storage. When the native side cannot keep
// one, the page holds it in memory for this page's life only, never in its own storage.

import { failureText } from "../failures.js";
import { readStored, writeStored, type KeyValueStore, type Logger, type Native } from "../ports.js";

export type Slot = "access_token" | "csrf";
const SLOTS: readonly Slot[] = ["access_token", "csrf"];
// Where older page builds kept the tokens; moved into the native slots at start.
export const LEGACY_SLOT_KEYS: Record<Slot, string> = { access_token: "quelt.auth.accessToken", csrf: "quelt.auth.csrfToken" };

export class SessionTokens {
  private readonly values: Record<Slot, string | null> = { access_token: null, csrf: null };
  private written = false;

  constructor(
    private readonly native: Native,
    private readonly store: KeyValueStore,
    private readonly log: Logger,
  ) {}

  get access(): string | null {
    return this.values.access_token;
  }

  get csrf(): string | null {
    return this.values.csrf;
  }

  // Once at page start: both slots; a token left in the page's storage moves into an empty slot.
  async load(): Promise<void> {
    await Promise.all(
      SLOTS.map(async (slot) => {
        let value: string | null = null;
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
      }),
    );
  }

  setAccess(token: string): Promise<void> {
    return this.set("access_token", token);
  }

  setCsrf(token: string): Promise<void> {
    return this.set("csrf", token);
  }

  // Drops the tokens this page holds, when the native slots are already gone.
  forget(): void {
    this.values.access_token = null;
    this.values.csrf = null;
    this.written = true;
  }

  async clear(): Promise<void> {
    this.values.access_token = null;
    this.values.csrf = null;
    this.written = true;
    try {
      await this.native.invoke("device_auth_store_clear", {});
    } catch (error) {
      this.log("could not clear the session tokens", failureText(error));
    }
  }

  private async set(slot: Slot, value: string): Promise<void> {
    this.values[slot] = value;
    this.written = true;
    await this.write(slot, value);
  }

  private async write(slot: Slot, value: string): Promise<void> {
    try {
      await this.native.invoke("device_auth_store_set", { slot, value });
    } catch (error) {
      this.log(`could not store the ${slot} slot; kept for this page only`, failureText(error));
    }
  }
}

export interface AccountRecord {
  account_id: string;
  device_id: string | null;
  email?: string;
  // The refresh token lives in the native store.
  refresh_native?: true;
  // Left by older page builds; moved to the native store when next read.
  refresh_token?: string;
}

// Refresh tokens per account.
export class RefreshTokens {
  private readonly memory = new Map<string, string>();
  private nativeUsable = true;

  constructor(
    private readonly native: Native,
    private readonly log: Logger,
  ) {}

  // Stores the token; the returned record carries the marker, or no token at all when the
  // native store failed (the token then stays in memory only).
  async set(account: AccountRecord, value: string): Promise<AccountRecord> {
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
  async get(account: AccountRecord): Promise<{ token: string | null; record: AccountRecord }> {
    const held = this.memory.get(account.account_id);
    if (held !== undefined) {
      return { token: held, record: account };
    }
    if (account.refresh_token !== undefined) {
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

  async remove(accountId: string): Promise<void> {
    this.memory.delete(accountId);
    try {
      await this.native.invoke("device_refresh_token_remove", { accountId });
    } catch (error) {
      this.log("could not remove a refresh token", failureText(error));
    }
  }

  // Clears every refresh token; rejects with the native failure after forgetting the memory copies.
  async clear(): Promise<void> {
    this.memory.clear();
    await this.native.invoke("device_refresh_token_clear", {});
  }
}
