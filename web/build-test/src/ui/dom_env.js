import { findNativeBridge, isInsideShell, SECOND_GLOBAL } from "../bridge.js";
import { SANDBOXED_PACKAGE_GLOBAL } from "../core/config.js";
function shellEvents() {
  const second = window[SECOND_GLOBAL];
  if (typeof second !== "object" || second === null) {
    return null;
  }
  const events = second.event;
  if (typeof events !== "object" || events === null || typeof events.listen !== "function") {
    return null;
  }
  return events;
}
function nativeFromGlobals() {
  const bridge = findNativeBridge(window);
  const events = shellEvents();
  return {
    invoke: (command, args) => bridge === null ? Promise.reject("the shell's command bridge is missing") : bridge.invoke(command, args ?? {}),
    listen: async (event, handler) => {
      if (events === null) {
        throw "the shell's event bridge is missing";
      }
      const unlisten = await events.listen(event, (message) => handler(message?.payload ?? null));
      return typeof unlisten === "function" ? unlisten : () => void 0;
    }
  };
}
function localStore() {
  const storage = () => window.localStorage;
  return {
    get: (key) => storage().getItem(key),
    set: (key, value) => storage().setItem(key, value),
    remove: (key) => storage().removeItem(key)
  };
}
const timers = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (id) => window.clearTimeout(id)
};
function pagePermission() {
  if (typeof Notification !== "function") {
    return { state: () => null, request: async () => "denied" };
  }
  return {
    state: () => Notification.permission,
    request: async () => await Notification.requestPermission()
  };
}
let sound = null;
function playSound() {
  sound ?? (sound = new Audio("/quelt_new_mail.mp3"));
  sound.currentTime = 0;
  void sound.play().catch(() => void 0);
}
function saveFile(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 6e4);
}
function firstReloadThisSession() {
  try {
    if (window.sessionStorage.getItem("quelt.workerReload") === "1") {
      return false;
    }
    window.sessionStorage.setItem("quelt.workerReload", "1");
    return true;
  } catch {
    return false;
  }
}
function indexedDbKeys() {
  const open = () => new Promise((resolve, reject) => {
    const request = indexedDB.open("quelt-page-keys", 1);
    request.onupgradeneeded = () => request.result.createObjectStore("keys");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const run = async (mode, action) => {
    const db = await open();
    try {
      return await new Promise((resolve, reject) => {
        const request = action(db.transaction("keys", mode).objectStore("keys"));
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    } finally {
      db.close();
    }
  };
  return {
    load: async () => {
      const key = await run("readonly", (store) => store.get("session"));
      return key instanceof CryptoKey ? key : null;
    },
    save: async (key) => {
      await run("readwrite", (store) => store.put(key, "session"));
      return true;
    }
  };
}
function pageSocket(url, handlers) {
  const socket = new WebSocket(url);
  socket.onopen = () => handlers.onOpen();
  socket.onmessage = (event) => typeof event.data === "string" && handlers.onMessage(event.data);
  socket.onclose = () => handlers.onClose(null);
  return { send: (text) => socket.send(text), close: () => socket.close() };
}
function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
}
function domSetup() {
  const insideShell = isInsideShell(window);
  const env = {
    native: insideShell ? nativeFromGlobals() : null,
    store: localStore(),
    timers,
    random: Math.random,
    log: (message, detail) => console.warn(`quelt: ${message}`, detail ?? "")
  };
  const serviceWorker = "serviceWorker" in navigator ? navigator.serviceWorker : null;
  const cacheStorage = typeof caches === "undefined" ? null : caches;
  const hooks = {
    openWindow: (url) => void window.open(url, "_blank", "noopener,noreferrer"),
    pagePermission: pagePermission(),
    playSound,
    hasFocus: () => document.hasFocus(),
    minuteOfDay: () => {
      const now = /* @__PURE__ */ new Date();
      return now.getHours() * 60 + now.getMinutes();
    },
    systemLanguages: navigator.languages ?? [navigator.language],
    workers: serviceWorker === null ? null : { list: async () => [...await serviceWorker.getRegistrations()] },
    caches: cacheStorage === null ? null : { keys: () => cacheStorage.keys(), delete: (name) => cacheStorage.delete(name) },
    firstReloadThisSession,
    reload: () => window.location.reload(),
    fetchVersion: async () => (await fetch(`/version.json?t=${Date.now()}`, { cache: "no-store" })).json(),
    raiseWindowEvent: (name, detail) => void window.dispatchEvent(new CustomEvent(name, { detail })),
    applyLanguage: (language) => {
      document.documentElement.lang = language;
    },
    applyTheme,
    sandboxedPackage: Object.prototype.hasOwnProperty.call(window, SANDBOXED_PACKAGE_GLOBAL),
    userAgent: navigator.userAgent,
    saveFile,
    mac: /Mac/.test(navigator.platform),
    // This shell has no progress channels; its updater is not served either.
    channel: () => null,
    pageKeys: typeof indexedDB === "undefined" ? void 0 : indexedDbKeys(),
    pageSocket: typeof WebSocket === "function" ? pageSocket : void 0,
    copyText: (text) => navigator.clipboard.writeText(text)
  };
  return { env, hooks, insideShell };
}
export {
  applyTheme,
  domSetup
};
