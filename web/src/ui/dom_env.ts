// The real surroundings of the page: the shell's globals, localStorage, the window's timers,
// and the browser facilities behind the platform hooks. The only file of the application
// (besides the views) that touches `window` and `document`.

import { findNativeBridge, isInsideShell, SECOND_GLOBAL } from "../bridge.js";
import type { PlatformHooks, Theme } from "../core/app.js";
import { SANDBOXED_PACKAGE_GLOBAL } from "../core/config.js";
import type { Language } from "../core/i18n.js";
import type { PagePermission, PagePermissionState } from "../core/notifications.js";
import type { PageKeyHolder } from "../core/device/passphrase.js";
import type { SocketHandlers, SyncTransport } from "../core/device/sync_socket.js";
import type { Env, KeyValueStore, Native, Timers } from "../core/ports.js";

interface ShellEvents {
  listen(event: string, callback: (event: { payload?: unknown }) => void): Promise<unknown> | unknown;
}

function shellEvents(): ShellEvents | null {
  const second = (window as unknown as Record<string, unknown>)[SECOND_GLOBAL];
  if (typeof second !== "object" || second === null) {
    return null;
  }
  const events = (second as { event?: unknown }).event;
  if (typeof events !== "object" || events === null || typeof (events as ShellEvents).listen !== "function") {
    return null;
  }
  return events as ShellEvents;
}

function nativeFromGlobals(): Native {
  const bridge = findNativeBridge(window);
  const events = shellEvents();
  return {
    invoke: (command, args) =>
      bridge === null ? Promise.reject("the shell's command bridge is missing") : bridge.invoke(command, args ?? {}),
    listen: async (event, handler) => {
      if (events === null) {
        throw "the shell's event bridge is missing";
      }
      const unlisten = await events.listen(event, (message) => handler(message?.payload ?? null));
      return typeof unlisten === "function" ? (unlisten as () => void) : () => undefined;
    },
  };
}

function localStore(): KeyValueStore {
  const storage = (): Storage => window.localStorage;
  return {
    get: (key) => storage().getItem(key),
    set: (key, value) => storage().setItem(key, value),
    remove: (key) => storage().removeItem(key),
  };
}

const timers: Timers = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
};

function pagePermission(): PagePermission {
  if (typeof Notification !== "function") {
    return { state: () => null, request: async () => "denied" };
  }
  return {
    state: () => Notification.permission as PagePermissionState,
    request: async () => (await Notification.requestPermission()) as PagePermissionState,
  };
}

let sound: HTMLAudioElement | null = null;
function playSound(): void {
  sound ??= new Audio("/quelt_new_mail.mp3");
  sound.currentTime = 0;
  void sound.play().catch(() => undefined);
}

function saveFile(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function firstReloadThisSession(): boolean {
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

// The page's own AES key, kept non-extractable in IndexedDB (the browser stores the key object,
// never its bytes in a form the page can read back).
function indexedDbKeys(): PageKeyHolder {
  const open = (): Promise<IDBDatabase> =>
    new Promise((resolve, reject) => {
      const request = indexedDB.open("quelt-page-keys", 1);
      request.onupgradeneeded = () => request.result.createObjectStore("keys");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  const run = async <T>(mode: IDBTransactionMode, action: (store: IDBObjectStore) => IDBRequest): Promise<T> => {
    const db = await open();
    try {
      return await new Promise<T>((resolve, reject) => {
        const request = action(db.transaction("keys", mode).objectStore("keys"));
        request.onsuccess = () => resolve(request.result as T);
        request.onerror = () => reject(request.error);
      });
    } finally {
      db.close();
    }
  };
  return {
    load: async () => {
      const key = await run<unknown>("readonly", (store) => store.get("session"));
      return key instanceof CryptoKey ? key : null;
    },
    save: async (key) => {
      await run("readwrite", (store) => store.put(key, "session"));
      return true;
    },
  };
}

function pageSocket(url: string, handlers: SocketHandlers): SyncTransport {
  const socket = new WebSocket(url);
  socket.onopen = () => handlers.onOpen();
  socket.onmessage = (event) => typeof event.data === "string" && handlers.onMessage(event.data);
  socket.onclose = () => handlers.onClose(null);
  return { send: (text) => socket.send(text), close: () => socket.close() };
}

export function applyTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

export interface DomSetup {
  env: Env;
  hooks: PlatformHooks;
  insideShell: boolean;
}

export function domSetup(): DomSetup {
  const insideShell = isInsideShell(window);
  const env: Env = {
    native: insideShell ? nativeFromGlobals() : null,
    store: localStore(),
    timers,
    random: Math.random,
    log: (message, detail) => console.warn(`quelt: ${message}`, detail ?? ""),
  };
  const serviceWorker = "serviceWorker" in navigator ? navigator.serviceWorker : null;
  const cacheStorage = typeof caches === "undefined" ? null : caches;
  const hooks: PlatformHooks = {
    openWindow: (url) => void window.open(url, "_blank", "noopener,noreferrer"),
    pagePermission: pagePermission(),
    playSound,
    hasFocus: () => document.hasFocus(),
    minuteOfDay: () => {
      const now = new Date();
      return now.getHours() * 60 + now.getMinutes();
    },
    systemLanguages: navigator.languages ?? [navigator.language],
    workers: serviceWorker === null ? null : { list: async () => [...(await serviceWorker.getRegistrations())] },
    caches: cacheStorage === null ? null : { keys: () => cacheStorage.keys(), delete: (name) => cacheStorage.delete(name) },
    firstReloadThisSession,
    reload: () => window.location.reload(),
    fetchVersion: async () => (await fetch(`/version.json?t=${Date.now()}`, { cache: "no-store" })).json(),
    raiseWindowEvent: (name, detail) => void window.dispatchEvent(new CustomEvent(name, { detail })),
    applyLanguage: (language: Language) => {
      document.documentElement.lang = language;
    },
    applyTheme,
    sandboxedPackage: Object.prototype.hasOwnProperty.call(window, SANDBOXED_PACKAGE_GLOBAL),
    userAgent: navigator.userAgent,
    saveFile,
    mac: /Mac/.test(navigator.platform),
    // This shell has no progress channels; its updater is not served either.
    channel: () => null,
    pageKeys: typeof indexedDB === "undefined" ? undefined : indexedDbKeys(),
    pageSocket: typeof WebSocket === "function" ? pageSocket : undefined,
    copyText: (text) => navigator.clipboard.writeText(text),
  };
  return { env, hooks, insideShell };
}
