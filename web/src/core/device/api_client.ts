// The service's API through the native HTTPS bridge (`device_http_request`): the page's
// headers, a text body, and the reply turned back into a response.

import { base64ToBytes, fromUtf8 } from "../base64.js";
import { failureText } from "../failures.js";
import type { Native, RandomSource, Timers } from "../ports.js";
import { relayOriginAllowed, type ConnectionMethod } from "../service.js";

export const CLIENT_KIND = "desktop-webview";
const TIMEOUT_MS = 30_000;
const LOW_NETWORK_TIMEOUT_MS = 45_000;
const CHANGING_METHODS = new Set(["POST", "PUT", "PATCH", "DELETE"]);
const NO_BODY_STATUSES = new Set([204, 205, 304]);
const CONNECTION_INFO = "/core/v1/connection-info";

export class ApiError extends Error {
  constructor(
    readonly kind: "body" | "network" | "timeout" | "refused",
    message: string,
  ) {
    super(message);
  }
}

// True for a request that got no answer from the service: the bridge could not reach it, or it
// did not answer in time.
export function isUnreachable(error: unknown): boolean {
  return error instanceof ApiError && (error.kind === "network" || error.kind === "timeout");
}

export interface ApiResponse {
  status: number;
  headers: Record<string, string>;
  body: Uint8Array;
}

export interface ApiRequest {
  path: string;
  method?: string;
  body?: unknown;
  folderUnlock?: string;
  // The sign-in requests themselves: a 401 or 403 is their answer, never a reason to sign in again.
  noRecovery?: boolean;
}

export interface ApiClientDeps {
  native: Native;
  timers: Timers;
  apiBase: string;
  method: () => ConnectionMethod;
  relayOrigin: () => string | null;
  pageDeviceId: string;
  accessToken: () => string | null;
  csrfToken: () => string | null;
  lowNetwork: () => boolean;
  // One session refresh after a 401, and the recovery after a 403 "CSRF_INVALID"; true when the
  // request is worth sending again.
  refreshSession: () => Promise<boolean>;
  recoverCsrf: () => Promise<boolean>;
  // A 401 that the session refresh could not cure: the session has expired.
  sessionExpired?: () => void;
}

// The bridge takes text only: a URL-encoded form becomes its text.
export function requestBodyText(body: unknown): string | null {
  if (body === undefined || body === null) {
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

// The bridge's reply as a response; anything that is not a reply record is a failure.
export function responseFromReply(reply: unknown): ApiResponse {
  if (typeof reply !== "object" || reply === null) {
    throw new ApiError("network", "the request bridge answered without a response");
  }
  const { status, body, headers } = reply as Record<string, unknown>;
  if (typeof status !== "number" || !Number.isInteger(status) || status < 100 || status > 999) {
    throw new ApiError("network", "the request bridge answered without a status");
  }
  const headerMap: Record<string, string> = {};
  if (typeof headers === "object" && headers !== null) {
    for (const [name, value] of Object.entries(headers)) {
      if (typeof value === "string") {
        headerMap[name] = value;
      }
    }
  }
  if (NO_BODY_STATUSES.has(status) || body === undefined || body === null || body === "") {
    return { status, headers: headerMap, body: new Uint8Array(0) };
  }
  const bytes = typeof body === "string" ? base64ToBytes(body) : null;
  if (bytes === null) {
    return { status: 500, headers: headerMap, body: new Uint8Array(0) };
  }
  return { status, headers: headerMap, body: bytes };
}

export function responseJson(response: ApiResponse): unknown {
  try {
    return JSON.parse(fromUtf8(response.body));
  } catch {
    return null;
  }
}

export function isOk(response: ApiResponse): boolean {
  return response.status >= 200 && response.status < 300;
}

// A random page device id of 64 hexadecimal characters; a stored one of the accepted form stays.
export function pageDeviceId(stored: string | null, random: RandomSource): { id: string; fresh: boolean } {
  if (stored !== null && /^[A-Za-z0-9_-]{16,128}$/.test(stored)) {
    return { id: stored, fresh: false };
  }
  let id = "";
  for (let i = 0; i < 64; i++) {
    id += Math.floor(random() * 16).toString(16);
  }
  return { id, fresh: true };
}

export class ApiClient {
  constructor(private readonly deps: ApiClientDeps) {}

  async request(request: ApiRequest): Promise<ApiResponse> {
    let response = await this.send(request);
    if (request.noRecovery === true) {
      return response;
    }
    if (response.status === 401) {
      if (await this.deps.refreshSession().catch(() => false)) {
        response = await this.send(request);
      }
      if (response.status === 401) {
        this.deps.sessionExpired?.();
      }
    } else if (response.status === 403 && csrfInvalid(response) && (await this.deps.recoverCsrf().catch(() => false))) {
      response = await this.send(request);
    }
    return response;
  }

  postJson(path: string, value: unknown, noRecovery = false): Promise<ApiResponse> {
    return this.request({ path, method: "POST", body: JSON.stringify(value), noRecovery });
  }

  urlFor(path: string): string {
    const base = this.base(path);
    return base + path;
  }

  private base(path: string): string {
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

  private headers(method: string, folderUnlock: string | undefined): Record<string, string> {
    const headers: Record<string, string> = {
      "content-type": "application/json",
      "x-quelt-client": CLIENT_KIND,
      "x-quelt-vault-level": "2",
      "x-quelt-device-id": this.deps.pageDeviceId,
    };
    const access = this.deps.accessToken();
    if (access !== null) {
      headers.authorization = `Bearer ${access}`;
    }
    if (folderUnlock !== undefined) {
      headers["x-folder-unlock"] = folderUnlock;
    }
    const csrf = this.deps.csrfToken();
    if (CHANGING_METHODS.has(method) && csrf !== null) {
      headers["x-csrf-token"] = csrf;
    }
    return headers;
  }

  private async send(request: ApiRequest): Promise<ApiResponse> {
    const method = (request.method ?? "GET").toUpperCase();
    const body = requestBodyText(request.body);
    const args = {
      url: this.urlFor(request.path),
      method,
      body,
      headers: this.headers(method, request.folderUnlock),
    };
    const { timers } = this.deps;
    const limit = this.deps.lowNetwork() ? LOW_NETWORK_TIMEOUT_MS : TIMEOUT_MS;
    let timer: unknown = null;
    const timeout = new Promise<never>((_, reject) => {
      timer = timers.setTimeout(() => reject(new ApiError("timeout", "the service did not answer in time")), limit);
    });
    try {
      // The native call is not cancelled when the page stops waiting.
      const reply = await Promise.race([
        this.deps.native.invoke("device_http_request", args).catch((error: unknown) => {
          throw new ApiError("network", failureText(error));
        }),
        timeout,
      ]);
      return responseFromReply(reply);
    } finally {
      timers.clearTimeout(timer);
    }
  }
}

function csrfInvalid(response: ApiResponse): boolean {
  const value = responseJson(response);
  return typeof value === "object" && value !== null && (value as { code?: unknown }).code === "CSRF_INVALID";
}
