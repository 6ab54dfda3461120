// Links that leave the application: which ones may open, the confirmation before opening, and
// the chain of ways to open them (the program's command, the shell's opener, a new window).

import { SERVICE_DOMAINS } from "./config.js";
import type { Native, Timers } from "./ports.js";

const ALLOWED_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);
export const DUPLICATE_WINDOW_MS = 1000;

// The URL to open for a link text, or null when the link opener does not take it.
export function normalizeOutsideLink(text: unknown): string | null {
  if (typeof text !== "string") {
    return null;
  }
  const candidate = text.startsWith("//") ? `https:${text}` : text;
  let url: URL;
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

// True for the service's own domains and their subdomains.
export function isServiceHost(host: string): boolean {
  const lower = host.toLowerCase().replace(/\.$/, "");
  return SERVICE_DOMAINS.some((domain) => lower === domain || lower.endsWith(`.${domain}`));
}

export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

// What "quelt://link-activated" asks for.
export type ActivatedLink =
  | { kind: "settings"; section: string | null }
  | { kind: "drop" }
  | { kind: "outside"; text: string };

const SETTINGS_LINK = /^settings(?:\/([a-z0-9_-]{1,32}))?$/i;

export function classifyActivatedLink(payload: unknown): ActivatedLink {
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
  return { kind: "settings", section: match[1] === undefined ? null : match[1].toLowerCase() };
}

// Where a link came from: links reported by the shell and links the user clicked in a message
// pass the confirmation; links the application opens itself (checkout pages) do not.
export type LinkOrigin = "activated" | "message" | "app";

export type OpenOutcome =
  | "opened"
  | "dropped"
  | "duplicate"
  | "lockdown"
  | "cancelled"
  | "opened-by-shell"
  | "opened-in-window";

export interface LinkOpenerDeps {
  native: Native | null;
  timers: Timers;
  // Opens a new browser window (the last resort, and the only way outside the shell).
  openWindow: (url: string) => void;
  lockdown: () => boolean;
  confirmationWanted: () => boolean;
  // Shows the in-page confirmation; resolves true when the user chose to open the link.
  confirm: (url: string) => Promise<boolean>;
}

export class LinkOpener {
  private lastUrl: string | null = null;
  private lastAt = -Infinity;

  constructor(private readonly deps: LinkOpenerDeps) {}

  async open(text: unknown, origin: LinkOrigin): Promise<OpenOutcome> {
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
    if (origin !== "app" && this.needsConfirmation(url) && !(await this.deps.confirm(url))) {
      return "cancelled";
    }
    return this.launch(url);
  }

  private needsConfirmation(url: string): boolean {
    return this.deps.confirmationWanted() && !isServiceHost(hostOf(url));
  }

  private isDuplicate(url: string): boolean {
    return url === this.lastUrl && this.deps.timers.now() - this.lastAt < DUPLICATE_WINDOW_MS;
  }

  private remember(url: string): void {
    this.lastUrl = url;
    this.lastAt = this.deps.timers.now();
  }

  private async launch(url: string): Promise<OpenOutcome> {
    const native = this.deps.native;
    if (native !== null) {
      try {
        await native.invoke("open_external_url", { url });
        return "opened";
      } catch {
        // Next: the shell's own opener.
      }
      try {
        await native.invoke("plugin:shell|open", { path: url });
        return "opened-by-shell";
      } catch {
        // Next: a new window, which the shell reports back as an activated link. Remember the
        // moment so that echo counts as a duplicate instead of asking the user again.
      }
      this.remember(url);
    }
    this.deps.openWindow(url);
    return "opened-in-window";
  }
}
