// The sync client: one socket at a time, authenticated with the access token, kept alive with
// pings, closed when idle, and reopened after a bounded, spread back-off.

import { isMissingFeature } from "../failures.js";
import { Observable } from "../observable.js";
import type { Native, RandomSource, Timers } from "../ports.js";
import { isNativeSocketUrl } from "../service.js";
import { NativeSyncSocket, type SocketHandlers, type SyncTransport } from "./sync_socket.js";

const PING_MS = 30_000;
const IDLE_MS = 75_000;
const MAX_AUTH_ERRORS = 10;
const LAST_FRAMES = 5;

export type SyncState =
  | { state: "idle" }
  | { state: "connecting" }
  | { state: "authenticating" }
  | { state: "live" }
  | { state: "waiting"; retryAt: number }
  | { state: "stopped"; reason: string };

export interface SyncClientDeps {
  native: Native | null;
  timers: Timers;
  random: RandomSource;
  // The socket's address, asked at each connection (the connection method can change).
  url: string | (() => string | null);
  accessToken(): string | null;
  lockdown(): boolean;
  lowNetwork(): boolean;
  // The page's own WebSocket, for addresses the native socket does not serve.
  pageSocket: ((url: string, handlers: SocketHandlers) => SyncTransport) | null;
  onFrame?(data: unknown): void;
  // The service keeps refusing the access token: the session has expired.
  onAuthFailing?(): void;
}

// min(base × 2^attempt, cap) with ±25 % spread, never below the base.
export function reconnectDelay(attempt: number, lowNetwork: boolean, random: RandomSource): number {
  const base = lowNetwork ? 10_000 : 3_000;
  const cap = lowNetwork ? 300_000 : 60_000;
  const plain = Math.min(base * 2 ** Math.min(attempt, 30), cap);
  return Math.max(base, Math.round(plain * (1 + (random() * 2 - 1) * 0.25)));
}

export class SyncClient {
  readonly status = new Observable<SyncState>({ state: "idle" });
  readonly frames = new Observable<string[]>([]);
  private socket: SyncTransport | null = null;
  private generation = 0;
  private attempt = 0;
  private authErrors = 0;
  private running = false;
  private pingTimer: unknown = null;
  private idleTimer: unknown = null;
  private retryTimer: unknown = null;

  constructor(private readonly deps: SyncClientDeps) {}

  start(): void {
    if (this.deps.lockdown()) {
      this.status.set({ state: "stopped", reason: "lockdown" });
      return;
    }
    this.running = true;
    this.authErrors = 0;
    this.attempt = 0;
    this.connect();
  }

  get started(): boolean {
    return this.running;
  }

  // A new address takes effect at once when the client is running.
  reconnect(): void {
    if (this.running) {
      this.attempt = 0;
      this.connect();
    }
  }

  stop(reason = "stopped"): void {
    this.running = false;
    this.deps.timers.clearTimeout(this.retryTimer);
    this.drop();
    this.status.set({ state: "stopped", reason });
  }

  private connect(): void {
    this.deps.timers.clearTimeout(this.retryTimer);
    // A new connection first closes the old socket: at most one is held.
    this.drop();
    const generation = ++this.generation;
    const handlers: SocketHandlers = {
      onOpen: () => generation === this.generation && this.opened(),
      onMessage: (text) => generation === this.generation && this.message(text),
      onClose: (reason) => generation === this.generation && this.closed(reason),
    };
    this.status.set({ state: "connecting" });
    const { native } = this.deps;
    const url = typeof this.deps.url === "function" ? this.deps.url() : this.deps.url;
    if (url === null) {
      this.stop("no socket for this address");
    } else if (native !== null && isNativeSocketUrl(url)) {
      const socket = new NativeSyncSocket(native, this.deps.timers, handlers);
      this.socket = socket;
      void socket.open(url);
    } else if (this.deps.pageSocket !== null) {
      this.socket = this.deps.pageSocket(url, handlers);
    } else {
      this.stop("no socket for this address");
    }
  }

  private drop(): void {
    this.generation++;
    this.clearLiveTimers();
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  private opened(): void {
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

  private message(text: string): void {
    this.armIdle();
    this.frames.update((list) => [text.slice(0, 200), ...list].slice(0, LAST_FRAMES));
    let frame: unknown = null;
    try {
      frame = JSON.parse(text);
    } catch {
      // Not JSON: kept as a frame, nothing more.
    }
    const type = typeof frame === "object" && frame !== null ? (frame as { type?: unknown }).type : undefined;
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

  private closed(reason: string | null): void {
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
      this.deps.onAuthFailing?.();
      return;
    }
    const delay = reconnectDelay(this.attempt++, this.deps.lowNetwork(), this.deps.random);
    const retryAt = this.deps.timers.now() + delay;
    this.status.set({ state: "waiting", retryAt });
    this.retryTimer = this.deps.timers.setTimeout(() => this.running && this.connect(), delay);
  }

  private sendJson(value: unknown): void {
    try {
      this.socket?.send(JSON.stringify(value));
    } catch {
      this.socket?.close();
    }
  }

  private armPing(): void {
    this.deps.timers.clearTimeout(this.pingTimer);
    this.pingTimer = this.deps.timers.setTimeout(() => {
      this.sendJson({ type: "ping" });
      this.armPing();
    }, PING_MS);
  }

  private armIdle(): void {
    this.deps.timers.clearTimeout(this.idleTimer);
    this.idleTimer = this.deps.timers.setTimeout(() => {
      // Nothing arrived for too long: this socket is given up without waiting for its close.
      this.drop();
      this.closed("idle");
    }, IDLE_MS);
  }

  private clearLiveTimers(): void {
    this.deps.timers.clearTimeout(this.pingTimer);
    this.deps.timers.clearTimeout(this.idleTimer);
  }
}
