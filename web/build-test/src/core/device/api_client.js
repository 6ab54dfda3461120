import { base64ToBytes, fromUtf8 } from "../base64.js";
import { failureText } from "../failures.js";
import { relayOriginAllowed } from "../service.js";
const CLIENT_KIND = "desktop-webview";
const TIMEOUT_MS = 3e4;
const LOW_NETWORK_TIMEOUT_MS = 45e3;
const CHANGING_METHODS = /* @__PURE__ */ new Set(["POST", "PUT", "PATCH", "DELETE"]);
const NO_BODY_STATUSES = /* @__PURE__ */ new Set([204, 205, 304]);
const CONNECTION_INFO = "/core/v1/connection-info";
class ApiError extends Error {
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}
function requestBodyText(body) {
  if (body === void 0 || body === null) {
    return null;
  }
  if (typeof body === "string") {
    return body;
  }
  if (typeof URLSearchParams === "function" && body instanceof URLSearchParams) {
    return body.toString();
  }
  throw new ApiError("body", "device request body must be text");
}
function responseFromReply(reply) {
  if (typeof reply !== "object" || reply === null) {
    throw new ApiError("network", "the request bridge answered without a response");
  }
  const { status, body, headers } = reply;
  if (typeof status !== "number" || !Number.isInteger(status) || status < 100 || status > 999) {
    throw new ApiError("network", "the request bridge answered without a status");
  }
  const headerMap = {};
  if (typeof headers === "object" && headers !== null) {
    for (const [name, value] of Object.entries(headers)) {
      if (typeof value === "string") {
        headerMap[name] = value;
      }
    }
  }
  if (NO_BODY_STATUSES.has(status) || body === void 0 || body === null || body === "") {
    return { status, headers: headerMap, body: new Uint8Array(0) };
  }
  const bytes = typeof body === "string" ? base64ToBytes(body) : null;
  if (bytes === null) {
    return { status: 500, headers: headerMap, body: new Uint8Array(0) };
  }
  return { status, headers: headerMap, body: bytes };
}
function responseJson(response) {
  try {
    return JSON.parse(fromUtf8(response.body));
  } catch {
    return null;
  }
}
function isOk(response) {
  return response.status >= 200 && response.status < 300;
}
function pageDeviceId(stored, random) {
  if (stored !== null && /^[A-Za-z0-9_-]{16,128}$/.test(stored)) {
    return { id: stored, fresh: false };
  }
  let id = "";
  for (let i = 0; i < 64; i++) {
    id += Math.floor(random() * 16).toString(16);
  }
  return { id, fresh: true };
}
class ApiClient {
  constructor(deps) {
    this.deps = deps;
  }
  async request(request) {
    let response = await this.send(request);
    if (request.noRecovery === true) {
      return response;
    }
    if (response.status === 401 && await this.deps.refreshSession().catch(() => false)) {
      response = await this.send(request);
    } else if (response.status === 403 && csrfInvalid(response) && await this.deps.recoverCsrf().catch(() => false)) {
      response = await this.send(request);
    }
    return response;
  }
  postJson(path, value, noRecovery = false) {
    return this.request({ path, method: "POST", body: JSON.stringify(value), noRecovery });
  }
  urlFor(path) {
    const base = this.base(path);
    return base + path;
  }
  base(path) {
    if (this.deps.method() !== "cdn_relay") {
      return this.deps.apiBase;
    }
    const relay = this.deps.relayOrigin();
    if (relay !== null && relayOriginAllowed(relay)) {
      return relay.replace(/\/+$/, "") + "/api";
    }
    if (path === CONNECTION_INFO) {
      return this.deps.apiBase;
    }
    throw new ApiError("refused", "the relay origin is not one of the service's hosts");
  }
  headers(method, folderUnlock) {
    const headers = {
      "content-type": "application/json",
      "x-quelt-client": CLIENT_KIND,
      "x-quelt-vault-level": "2",
      "x-quelt-device-id": this.deps.pageDeviceId
    };
    const access = this.deps.accessToken();
    if (access !== null) {
      headers.authorization = `Bearer ${access}`;
    }
    if (folderUnlock !== void 0) {
      headers["x-folder-unlock"] = folderUnlock;
    }
    const csrf = this.deps.csrfToken();
    if (CHANGING_METHODS.has(method) && csrf !== null) {
      headers["x-csrf-token"] = csrf;
    }
    return headers;
  }
  async send(request) {
    const method = (request.method ?? "GET").toUpperCase();
    const body = requestBodyText(request.body);
    const args = {
      url: this.urlFor(request.path),
      method,
      body,
      headers: this.headers(method, request.folderUnlock)
    };
    const { timers } = this.deps;
    const limit = this.deps.lowNetwork() ? LOW_NETWORK_TIMEOUT_MS : TIMEOUT_MS;
    let timer = null;
    const timeout = new Promise((_, reject) => {
      timer = timers.setTimeout(() => reject(new ApiError("timeout", "the service did not answer in time")), limit);
    });
    try {
      const reply = await Promise.race([
        this.deps.native.invoke("device_http_request", args).catch((error) => {
          throw new ApiError("network", failureText(error));
        }),
        timeout
      ]);
      return responseFromReply(reply);
    } finally {
      timers.clearTimeout(timer);
    }
  }
}
function csrfInvalid(response) {
  const value = responseJson(response);
  return typeof value === "object" && value !== null && value.code === "CSRF_INVALID";
}
export {
  ApiClient,
  ApiError,
  CLIENT_KIND,
  isOk,
  pageDeviceId,
  requestBodyText,
  responseFromReply,
  responseJson
};
