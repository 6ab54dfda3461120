// Where the service lives. The web-application host is a build constant; a test build points
// it elsewhere with QUELT_WEB_SERVICE_HOST at bundling time (see build.mjs).

import { SERVICE_DOMAINS } from "./config.js";

declare const __QUELT_SERVICE_HOST__: string | undefined;

export const SERVICE_HOST: string =
  typeof __QUELT_SERVICE_HOST__ === "string" && __QUELT_SERVICE_HOST__ !== "" ? __QUELT_SERVICE_HOST__ : "mail.quelt.invalid";

export type ConnectionMethod = "direct" | "cdn_relay";

// The service's domain or a subdomain of it.
export function isServiceHost(host: string): boolean {
  const name = host.toLowerCase().replace(/\.+$/, "");
  return SERVICE_DOMAINS.some((domain) => name === domain || name.endsWith(`.${domain}`));
}

// A relay origin counts only when it is https on the service's domain.
export function relayOriginAllowed(origin: string): boolean {
  try {
    const url = new URL(origin);
    return url.protocol === "https:" && isServiceHost(url.hostname);
  } catch {
    return false;
  }
}

export function directApiBase(host: string = SERVICE_HOST): string {
  return `https://${host}/api`;
}

// The sync socket's address from the API base: "https:" becomes "wss:", "/api" becomes "/ws".
export function syncUrlFromApiBase(apiBase: string): string {
  return apiBase.replace(/^https:/, "wss:").replace(/\/api$/, "/ws");
}

// The sync socket's address for a connection method: under "cdn_relay" the relay origin as
// "wss:" with "/ws"; a relay origin outside the service gives no address at all.
export function syncUrlFor(method: ConnectionMethod, relayOrigin: string | null, apiBase: string): string | null {
  if (method !== "cdn_relay") {
    return syncUrlFromApiBase(apiBase);
  }
  if (relayOrigin === null || !relayOriginAllowed(relayOrigin)) {
    return null;
  }
  const url = new URL(relayOrigin);
  return `wss://${url.host}/ws`;
}

export function isNativeSocketUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "wss:" && isServiceHost(parsed.hostname);
  } catch {
    return false;
  }
}

export const STORED_METHOD_KEY = "quelt.connection.method";
export const RELAY_ORIGIN_KEY = "quelt.connection.relay";

// A stored Tor choice (no native side for it here) becomes "direct".
export function storedConnectionMethod(read: (key: string) => string | null, write: (key: string, value: string) => void): ConnectionMethod {
  const stored = read(STORED_METHOD_KEY);
  if (stored === "tor" || stored === "tor_snowflake") {
    write(STORED_METHOD_KEY, "direct");
    return "direct";
  }
  return stored === "cdn_relay" ? "cdn_relay" : "direct";
}
