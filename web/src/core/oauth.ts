// OAuth imports of outside mail accounts: the states of started flows (each valid for 15
// minutes and accepted once) and the validation of the callback that the deep-link facility
// hands to the page.

import { OAUTH_CALLBACK } from "./config.js";
import { readStored, writeStored, type KeyValueStore, type Timers } from "./ports.js";

export const OAUTH_STATE_LIFETIME_MS = 15 * 60 * 1000;
const STATE = /^[0-9a-f]{64}$/;
const ERROR = /^[a-z_]{1,64}$/;
const MAX_CODE = 2048;
const STATES_KEY = "quelt.oauth.states";

export interface OAuthCallback {
  state: string;
  // Exactly one of the two.
  error: string | null;
  code: string | null;
}

// The callback a deep link carries, without looking at the recorded states; null when the
// link is not a well-formed callback.
export function parseOAuthCallback(link: unknown): OAuthCallback | null {
  if (typeof link !== "string" || !link.startsWith(`${OAUTH_CALLBACK}?`)) {
    return null;
  }
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.host !== "oauth" || url.pathname !== "/callback") {
    return null;
  }
  const state = url.searchParams.get("state");
  if (state === null || !STATE.test(state)) {
    return null;
  }
  const error = url.searchParams.get("error");
  if (error !== null) {
    return { state, error: ERROR.test(error) ? error : "unknown", code: null };
  }
  const code = url.searchParams.get("code");
  if (code === null || code.length < 1 || code.length > MAX_CODE) {
    return null;
  }
  return { state, error: null, code };
}

// State values of started flows with the moment each expires, kept in the page's storage.
export class OAuthStates {
  constructor(
    private readonly store: KeyValueStore,
    private readonly timers: Timers,
  ) {}

  // The state carried by the provider's authorisation URL; false when it is not one.
  record(state: string): boolean {
    if (!STATE.test(state)) {
      return false;
    }
    const states = this.live();
    states[state] = this.timers.now() + OAUTH_STATE_LIFETIME_MS;
    this.save(states);
    return true;
  }

  // True once for a recorded, unexpired state; the state is gone afterwards.
  consume(state: string): boolean {
    const states = this.live();
    const known = Object.prototype.hasOwnProperty.call(states, state);
    delete states[state];
    this.save(states);
    return known;
  }

  private live(): Record<string, number> {
    const now = this.timers.now();
    const live: Record<string, number> = Object.create(null);
    try {
      const stored: unknown = JSON.parse(readStored(this.store, STATES_KEY) ?? "{}");
      if (typeof stored === "object" && stored !== null) {
        for (const [state, expires] of Object.entries(stored)) {
          if (STATE.test(state) && typeof expires === "number" && expires > now) {
            live[state] = expires;
          }
        }
      }
    } catch {
      // A damaged list holds no live state.
    }
    return live;
  }

  private save(states: Record<string, number>): void {
    writeStored(this.store, STATES_KEY, Object.keys(states).length === 0 ? null : JSON.stringify(states));
  }
}

export type OAuthOutcome = { ok: true } | { ok: false; reason: string };

export interface OAuthDeps {
  states: OAuthStates;
  // Posts state and code to the service; resolves with the outcome.
  complete: (state: string, code: string) => Promise<OAuthOutcome>;
  // Raises the window event "quelt-oauth-callback".
  raise: (outcome: OAuthOutcome) => void;
}

// "deep-link://new-url": each URL is tried as a callback; the rest are ignored.
export async function handleDeepLinks(payload: unknown, deps: OAuthDeps): Promise<void> {
  if (!Array.isArray(payload)) {
    return;
  }
  for (const link of payload) {
    const callback = parseOAuthCallback(link);
    if (callback === null || !deps.states.consume(callback.state)) {
      continue;
    }
    if (callback.error !== null) {
      deps.raise({ ok: false, reason: callback.error });
    } else {
      deps.raise(await deps.complete(callback.state, callback.code as string));
    }
  }
}

// Starts an import: records the state the authorisation URL carries and opens the URL outside
// the application. Rejects when the URL carries no usable state or cannot be opened.
export async function startOAuthImport(
  authorizationUrl: string,
  states: OAuthStates,
  open: (url: string) => Promise<unknown>,
): Promise<void> {
  let state: string | null = null;
  try {
    state = new URL(authorizationUrl).searchParams.get("state");
  } catch {
    state = null;
  }
  if (state === null || !states.record(state)) {
    throw new Error("the authorisation address carries no valid state");
  }
  await open(authorizationUrl);
}
