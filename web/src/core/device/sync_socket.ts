// One synchronisation socket held by the native side (`sync_socket_*`), its frames arriving as
// "quelt://sync-socket" events. Events of other sockets are ignored.

import { failureText } from "../failures.js";
import type { Native, Timers } from "../ports.js";

export const SYNC_EVENT = "quelt://sync-socket";
const CLOSE_WAIT_MS = 5000;

export interface SocketHandlers {
  onOpen(): void;
  onMessage(text: string): void;
  onClose(reason: string | null): void;
}

// What the sync client needs of a socket, native or the page's own.
export interface SyncTransport {
  send(text: string): void;
  close(): void;
}

interface SocketEvent {
  id: number;
  kind: string;
  data: unknown;
}

function readEvent(payload: unknown): SocketEvent | null {
  if (typeof payload !== "object" || payload === null) {
    return null;
  }
  const { id, kind, data } = payload as Record<string, unknown>;
  return typeof id === "number" && typeof kind === "string" ? { id, kind, data } : null;
}

export class NativeSyncSocket implements SyncTransport {
  state: "connecting" | "open" | "closing" | "closed" = "connecting";
  private id: number | null = null;
  private held: SocketEvent[] = [];
  private unlisten: (() => void) | null = null;
  private closeTimer: unknown = null;

  constructor(
    private readonly native: Native,
    private readonly timers: Timers,
    private readonly handlers: SocketHandlers,
  ) {}

  async open(url: string): Promise<void> {
    try {
      this.unlisten = await this.native.listen(SYNC_EVENT, (payload) => this.event(payload));
    } catch (error) {
      this.end(failureText(error));
      return;
    }
    let id: unknown;
    try {
      id = await this.native.invoke("sync_socket_open", { url });
    } catch (error) {
      this.end(failureText(error));
      return;
    }
    if (typeof id !== "number") {
      this.end("the sync socket has no id");
      return;
    }
    if (this.state !== "connecting") {
      // Closed by the page while the open was running.
      void this.native.invoke("sync_socket_close", { id }).catch(() => undefined);
      this.end(null);
      return;
    }
    this.id = id;
    this.state = "open";
    this.handlers.onOpen();
    const held = this.held;
    this.held = [];
    for (const event of held) {
      this.event(event);
    }
  }

  send(text: string): void {
    if (this.state === "connecting") {
      throw new Error("the sync socket is still connecting");
    }
    if (this.state !== "open" || this.id === null) {
      throw new Error("the sync socket is closed");
    }
    this.native.invoke("sync_socket_send", { id: this.id, text }).catch((error: unknown) => {
      this.end(failureText(error));
    });
  }

  close(): void {
    if (this.state === "connecting") {
      this.state = "closing";
      return;
    }
    if (this.state !== "open" || this.id === null) {
      return;
    }
    this.state = "closing";
    this.closeTimer = this.timers.setTimeout(() => this.end(null), CLOSE_WAIT_MS);
    this.native.invoke("sync_socket_close", { id: this.id }).catch(() => this.end(null));
  }

  private event(payload: unknown): void {
    const event = readEvent(payload);
    if (event === null || this.state === "closed") {
      return;
    }
    if (this.id === null) {
      if (this.state === "connecting") {
        this.held.push(event);
      }
      return;
    }
    if (event.id !== this.id) {
      return;
    }
    if (event.kind === "close") {
      this.end(null);
    } else if (typeof event.data === "string" && this.state === "open") {
      this.handlers.onMessage(event.data);
    }
  }

  private end(reason: string | null): void {
    if (this.state === "closed") {
      return;
    }
    this.state = "closed";
    this.timers.clearTimeout(this.closeTimer);
    this.unlisten?.();
    this.unlisten = null;
    this.handlers.onClose(reason);
  }
}
