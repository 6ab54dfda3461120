import { SERVICE_DOMAINS } from "./config.js";
const ALLOWED_PROTOCOLS = /* @__PURE__ */ new Set(["http:", "https:", "mailto:"]);
const DUPLICATE_WINDOW_MS = 1e3;
function normalizeOutsideLink(text) {
  if (typeof text !== "string") {
    return null;
  }
  const candidate = text.startsWith("//") ? `https:${text}` : text;
  let url;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (!ALLOWED_PROTOCOLS.has(url.protocol)) {
    return null;
  }
  if (url.protocol !== "mailto:" && url.hostname === "") {
    return null;
  }
  return url.href;
}
function isServiceHost(host) {
  const lower = host.toLowerCase().replace(/\.$/, "");
  return SERVICE_DOMAINS.some((domain) => lower === domain || lower.endsWith(`.${domain}`));
}
function hostOf(url) {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}
const SETTINGS_LINK = /^settings(?:\/([a-z0-9_-]{1,32}))?$/i;
function classifyActivatedLink(payload) {
  if (typeof payload !== "string") {
    return { kind: "drop" };
  }
  if (payload.slice(0, 6).toLowerCase() !== "quelt:") {
    return { kind: "outside", text: payload };
  }
  const match = SETTINGS_LINK.exec(payload.slice(6));
  if (match === null) {
    return { kind: "drop" };
  }
  return { kind: "settings", section: match[1] === void 0 ? null : match[1].toLowerCase() };
}
class LinkOpener {
  constructor(deps) {
    this.deps = deps;
    this.lastUrl = null;
    this.lastAt = -Infinity;
  }
  async open(text, origin) {
    const url = normalizeOutsideLink(text);
    if (url === null) {
      return "dropped";
    }
    if (this.isDuplicate(url)) {
      return "duplicate";
    }
    this.remember(url);
    if (this.deps.lockdown()) {
      return "lockdown";
    }
    if (origin !== "app" && this.needsConfirmation(url) && !await this.deps.confirm(url)) {
      return "cancelled";
    }
    return this.launch(url);
  }
  needsConfirmation(url) {
    return this.deps.confirmationWanted() && !isServiceHost(hostOf(url));
  }
  isDuplicate(url) {
    return url === this.lastUrl && this.deps.timers.now() - this.lastAt < DUPLICATE_WINDOW_MS;
  }
  remember(url) {
    this.lastUrl = url;
    this.lastAt = this.deps.timers.now();
  }
  async launch(url) {
    const native = this.deps.native;
    if (native !== null) {
      try {
        await native.invoke("open_external_url", { url });
        return "opened";
      } catch {
      }
      try {
        await native.invoke("plugin:shell|open", { path: url });
        return "opened-by-shell";
      } catch {
      }
      this.remember(url);
    }
    this.deps.openWindow(url);
    return "opened-in-window";
  }
}
export {
  DUPLICATE_WINDOW_MS,
  LinkOpener,
  classifyActivatedLink,
  hostOf,
  isServiceHost,
  normalizeOutsideLink
};
