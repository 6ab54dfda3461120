import { failureText } from "../failures.js";
const SYNC_EVENT = "quelt://sync-socket";
const CLOSE_WAIT_MS = 5e3;
function readEvent(payload) {
  if (typeof payload !== "object" || payload === null) {
    return null;
  }
  const { id, kind, data } = payload;
  return typeof id === "number" && typeof kind === "string" ? { id, kind, data } : null;
}
class NativeSyncSocket {
  constructor(native, timers, handlers) {
    this.native = native;
    this.timers = timers;
    this.handlers = handlers;
    this.state = "connecting";
    this.id = null;
    this.held = [];
    this.unlisten = null;
    this.closeTimer = null;
  }
  async open(url) {
    try {
      this.unlisten = await this.native.listen(SYNC_EVENT, (payload) => this.event(payload));
    } catch (error) {
      this.end(failureText(error));
      return;
    }
    let id;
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
      void this.native.invoke("sync_socket_close", { id }).catch(() => void 0);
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
  send(text) {
    if (this.state === "connecting") {
      throw new Error("the sync socket is still connecting");
    }
    if (this.state !== "open" || this.id === null) {
      throw new Error("the sync socket is closed");
    }
    this.native.invoke("sync_socket_send", { id: this.id, text }).catch((error) => {
      this.end(failureText(error));
    });
  }
  close() {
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
  event(payload) {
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
  end(reason) {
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
export {
  NativeSyncSocket,
  SYNC_EVENT
};
