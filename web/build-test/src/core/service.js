import { SERVICE_DOMAINS } from "./config.js";
const SERVICE_HOST = typeof __QUELT_SERVICE_HOST__ === "string" && __QUELT_SERVICE_HOST__ !== "" ? __QUELT_SERVICE_HOST__ : "mail.quelt.invalid";
function isServiceHost(host) {
  const name = host.toLowerCase().replace(/\.+$/, "");
  return SERVICE_DOMAINS.some((domain) => name === domain || name.endsWith(`.${domain}`));
}
function relayOriginAllowed(origin) {
  try {
    const url = new URL(origin);
    return url.protocol === "https:" && isServiceHost(url.hostname);
  } catch {
    return false;
  }
}
function directApiBase(host = SERVICE_HOST) {
  return `https://${host}/api`;
}
function syncUrlFromApiBase(apiBase) {
  return apiBase.replace(/^https:/, "wss:").replace(/\/api$/, "/ws");
}
function isNativeSocketUrl(url) {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "wss:" && isServiceHost(parsed.hostname);
  } catch {
    return false;
  }
}
const STORED_METHOD_KEY = "quelt.connection.method";
const RELAY_ORIGIN_KEY = "quelt.connection.relay";
function storedConnectionMethod(read, write) {
  const stored = read(STORED_METHOD_KEY);
  if (stored === "tor" || stored === "tor_snowflake") {
    write(STORED_METHOD_KEY, "direct");
    return "direct";
  }
  return stored === "cdn_relay" ? "cdn_relay" : "direct";
}
export {
  RELAY_ORIGIN_KEY,
  SERVICE_HOST,
  directApiBase,
  isNativeSocketUrl,
  isServiceHost,
  relayOriginAllowed,
  storedConnectionMethod,
  syncUrlFromApiBase
};
