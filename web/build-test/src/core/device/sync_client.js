import { isMissingFeature } from "../failures.js";
import { Observable } from "../observable.js";
import { isNativeSocketUrl } from "../service.js";
import { NativeSyncSocket } from "./sync_socket.js";
const PING_MS = 3e4;
const IDLE_MS = 75e3;
const MAX_AUTH_ERRORS = 10;
const LAST_FRAMES = 5;
function reconnectDelay(attempt, lowNetwork, random) {
  const base = lowNetwork ? 1e4 : 3e3;
  const cap = lowNetwork ? 3e5 : 6e4;
  const plain = Math.min(base * 2 ** Math.min(attempt, 30), cap);
  return Math.max(base, Math.round(plain * (1 + (random() * 2 - 1) * 0.25)));
}
class SyncClient {
  constructor(deps) {
    this.deps = deps;
    this.status = new Observable({ state: "idle" });
    this.frames = new Observable([]);
    this.socket = null;
    this.generation = 0;
    this.attempt = 0;
    this.authErrors = 0;
    this.running = false;
    this.pingTimer = null;
    this.idleTimer = null;
    this.retryTimer = null;
  }
  start() {
    if (this.deps.lockdown()) {
      this.status.set({ state: "stopped", reason: "lockdown" });
      return;
    }
    this.running = true;
    this.authErrors = 0;
    this.attempt = 0;
    this.connect();
  }
  stop(reason = "stopped") {
    this.running = false;
    this.deps.timers.clearTimeout(this.retryTimer);
    this.drop();
    this.status.set({ state: "stopped", reason });
  }
  connect() {
    this.deps.timers.clearTimeout(this.retryTimer);
    this.drop();
    const generation = ++this.generation;
    const handlers = {
      onOpen: () => generation === this.generation && this.opened(),
      onMessage: (text) => generation === this.generation && this.message(text),
      onClose: (reason) => generation === this.generation && this.closed(reason)
    };
    this.status.set({ state: "connecting" });
    const { native, url } = this.deps;
    if (native !== null && isNativeSocketUrl(url)) {
      const socket = new NativeSyncSocket(native, this.deps.timers, handlers);
      this.socket = socket;
      void socket.open(url);
    } else if (this.deps.pageSocket !== null) {
      this.socket = this.deps.pageSocket(url, handlers);
    } else {
      this.stop("no socket for this address");
    }
  }
  drop() {
    this.generation++;
    this.clearLiveTimers();
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }
  opened() {
    const token = this.deps.accessToken();
    if (token === null) {
      this.drop();
      this.closed("no access token");
      return;
    }
    this.status.set({ state: "authenticating" });
    this.armIdle();
    this.sendJson({ type: "auth", token });
  }
  message(text) {
    this.armIdle();
    this.frames.update((list) => [text.slice(0, 200), ...list].slice(0, LAST_FRAMES));
    let frame = null;
    try {
      frame = JSON.parse(text);
    } catch {
    }
    const type = typeof frame === "object" && frame !== null ? frame.type : void 0;
    if (type === "auth_success") {
      this.attempt = 0;
      this.status.set({ state: "live" });
      this.armPing();
    } else if (type === "auth_error") {
      this.authErrors++;
      this.socket?.close();
    } else {
      this.deps.onFrame?.(frame ?? text);
    }
  }
  closed(reason) {
    this.socket = null;
    this.clearLiveTimers();
    if (!this.running) {
      return;
    }
    if (reason !== null && isMissingFeature(reason)) {
      this.stop(reason);
      return;
    }
    if (this.authErrors > MAX_AUTH_ERRORS) {
      this.stop("authentication keeps failing");
      return;
    }
    const delay = reconnectDelay(this.attempt++, this.deps.lowNetwork(), this.deps.random);
    const retryAt = this.deps.timers.now() + delay;
    this.status.set({ state: "waiting", retryAt });
    this.retryTimer = this.deps.timers.setTimeout(() => this.running && this.connect(), delay);
  }
  sendJson(value) {
    try {
      this.socket?.send(JSON.stringify(value));
    } catch {
      this.socket?.close();
    }
  }
  armPing() {
    this.deps.timers.clearTimeout(this.pingTimer);
    this.pingTimer = this.deps.timers.setTimeout(() => {
      this.sendJson({ type: "ping" });
      this.armPing();
    }, PING_MS);
  }
  armIdle() {
    this.deps.timers.clearTimeout(this.idleTimer);
    this.idleTimer = this.deps.timers.setTimeout(() => {
      this.drop();
      this.closed("idle");
    }, IDLE_MS);
  }
  clearLiveTimers() {
    this.deps.timers.clearTimeout(this.pingTimer);
    this.deps.timers.clearTimeout(this.idleTimer);
  }
}
export {
  SyncClient,
  reconnectDelay
};
