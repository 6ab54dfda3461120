import { OAUTH_CALLBACK } from "./config.js";
import { readStored, writeStored } from "./ports.js";
const OAUTH_STATE_LIFETIME_MS = 15 * 60 * 1e3;
const STATE = /^[0-9a-f]{64}$/;
const ERROR = /^[a-z_]{1,64}$/;
const MAX_CODE = 2048;
const STATES_KEY = "quelt.oauth.states";
function parseOAuthCallback(link) {
  if (typeof link !== "string" || !link.startsWith(`${OAUTH_CALLBACK}?`)) {
    return null;
  }
  let url;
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
class OAuthStates {
  constructor(store, timers) {
    this.store = store;
    this.timers = timers;
  }
  // The state carried by the provider's authorisation URL; false when it is not one.
  record(state) {
    if (!STATE.test(state)) {
      return false;
    }
    const states = this.live();
    states[state] = this.timers.now() + OAUTH_STATE_LIFETIME_MS;
    this.save(states);
    return true;
  }
  // True once for a recorded, unexpired state; the state is gone afterwards.
  consume(state) {
    const states = this.live();
    const known = Object.prototype.hasOwnProperty.call(states, state);
    delete states[state];
    this.save(states);
    return known;
  }
  live() {
    const now = this.timers.now();
    const live = /* @__PURE__ */ Object.create(null);
    try {
      const stored = JSON.parse(readStored(this.store, STATES_KEY) ?? "{}");
      if (typeof stored === "object" && stored !== null) {
        for (const [state, expires] of Object.entries(stored)) {
          if (STATE.test(state) && typeof expires === "number" && expires > now) {
            live[state] = expires;
          }
        }
      }
    } catch {
    }
    return live;
  }
  save(states) {
    writeStored(this.store, STATES_KEY, Object.keys(states).length === 0 ? null : JSON.stringify(states));
  }
}
async function handleDeepLinks(payload, deps) {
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
      deps.raise(await deps.complete(callback.state, callback.code));
    }
  }
}
async function startOAuthImport(authorizationUrl, states, open) {
  let state = null;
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
export {
  OAUTH_STATE_LIFETIME_MS,
  OAuthStates,
  handleDeepLinks,
  parseOAuthCallback,
  startOAuthImport
};
