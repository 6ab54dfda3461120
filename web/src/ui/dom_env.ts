// The real surroundings of the page: the shell's globals, localStorage, the window's timers,
// and the browser facilities behind the platform hooks. The only file of the application
// (besides the views) that touches `window` and `document`.

import { findNativeBridge, isInsideShell, SECOND_GLOBAL } from "../bridge.js";
import type { PlatformHooks, Theme } from "../core/app.js";
import { SANDBOXED_PACKAGE_GLOBAL } from "../core/config.js";
import type { Language } from "../core/i18n.js";
import type { PagePermission, PagePermissionState } from "../core/notifications.js";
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
  };
  return { env, hooks, insideShell };
}
