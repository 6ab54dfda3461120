import { failureText } from "./failures.js";
import { Observable } from "./observable.js";
const DOWNLOAD_MESSAGE_MS = 1e4;
const DOWNLOAD_ID = /^[0-9a-f-]{36}$/;
const HISTORY_SIZE = 50;
function isDownloadId(value) {
  return typeof value === "string" && DOWNLOAD_ID.test(value);
}
function readFinishedDownload(payload) {
  if (typeof payload !== "object" || payload === null) {
    return null;
  }
  const event = payload;
  if (!isDownloadId(event.id)) {
    return null;
  }
  return {
    id: event.id,
    fileName: typeof event.file_name === "string" ? event.file_name : "",
    canOpen: event.can_open === true
  };
}
class Downloads {
  constructor(deps) {
    this.deps = deps;
    // Messages on screen now (each for 10 s).
    this.showing = new Observable([]);
    // Everything announced during this page's life, newest first.
    this.history = new Observable([]);
    this.nextKey = 1;
    this.timers = /* @__PURE__ */ new Map();
  }
  finished(payload) {
    const download = readFinishedDownload(payload);
    if (download === null) {
      return null;
    }
    const entry = this.announce(download);
    if (!this.deps.hasFocus()) {
      this.deps.notify(download.fileName);
    }
    return entry;
  }
  failed() {
    return this.announce(null);
  }
  dismiss(key) {
    const timer = this.timers.get(key);
    if (timer !== void 0) {
      this.deps.timers.clearTimeout(timer);
      this.timers.delete(key);
    }
    this.showing.update((list) => list.filter((entry) => entry.key !== key));
  }
  clearHistory() {
    this.history.set([]);
  }
  open(download) {
    return this.act("open", "open_download", download);
  }
  reveal(download) {
    return this.act("reveal", "reveal_download", download);
  }
  async act(action, command, download) {
    if (this.deps.native === null) {
      return;
    }
    try {
      await this.deps.native.invoke(command, { id: download.id });
    } catch (error) {
      this.deps.onActionFailed(action, failureText(error));
    }
  }
  announce(download) {
    const entry = { key: this.nextKey++, at: this.deps.timers.now(), download };
    this.showing.update((list) => [...list, entry]);
    this.history.update((list) => [entry, ...list].slice(0, HISTORY_SIZE));
    this.timers.set(
      entry.key,
      this.deps.timers.setTimeout(() => this.dismiss(entry.key), DOWNLOAD_MESSAGE_MS)
    );
    return entry;
  }
}
export {
  DOWNLOAD_MESSAGE_MS,
  Downloads,
  isDownloadId,
  readFinishedDownload
};
