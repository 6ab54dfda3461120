// A failure as the screens say it: a sentence in the person's language that names what happened
// and the way out, then the reference code support can look up. The native side's own words
// are never that sentence: they are English, and they name a mechanism ("Operation not
// supported"), not a cause a person can act on.

import { failureText, referenceCode } from "./failures.js";
import type { MessageKey, Translate, Vars } from "./i18n.js";

export function problemText(t: Translate, sentence: MessageKey, area: string, failure: unknown, vars?: Vars): string {
  return `${t(sentence, vars)} ${t("common.reference", { reference: referenceCode(area, failure) })}`;
}

// Nothing on this computer is registered to open what was handed over: the words of GIO (which
// answers "Operation not supported" for a scheme or type without a handler), of the opener's own
// fallback, and of the Windows shell.
const NO_HANDLER = [
  /^Operation not supported$/i,
  /^no application can open it$/i,
  /No application is (registered|associated)/i,
  /^Application not found$/i,
];

export function isNoHandler(failure: unknown): boolean {
  const text = failureText(failure);
  return NO_HANDLER.some((pattern) => pattern.test(text));
}

// The desktop has no settings page of the kind asked for that the program knows how to open.
export function isNoDesktopSettings(failure: unknown): boolean {
  return /^this desktop has no .* settings( page)?( to open)?$/i.test(failureText(failure));
}

// The desktop mail bridge's hand-over failed: most often because no bridge is installed.
export function bridgeProblem(t: Translate, failure: unknown): string {
  return problemText(t, isNoHandler(failure) ? "account.bridge.notInstalled" : "account.bridge.failed", "bridge", failure);
}

export function notificationSettingsProblem(t: Translate, failure: unknown): string {
  const sentence = isNoDesktopSettings(failure) ? "settings.notify.noSystemSettings" : "settings.notify.systemFailed";
  return problemText(t, sentence, "notify_settings", failure);
}

export function defaultMailProblem(t: Translate, failure: unknown): string {
  return problemText(t, isNoDesktopSettings(failure) ? "settings.mail.noSettings" : "settings.mail.failed", "default_mail", failure);
}

export function downloadProblem(t: Translate, action: "open" | "reveal", failure: unknown): string {
  return action === "open"
    ? problemText(t, isNoHandler(failure) ? "downloads.noApp" : "downloads.openFailed", "open", failure)
    : problemText(t, "downloads.revealFailed", "reveal", failure);
}

// Why the sync connection stopped, as the account page says it.
const SYNC_STOP_TEXTS: Record<string, MessageKey> = {
  lockdown: "account.sync.stop.lockdown",
  "signed out": "account.sync.stop.signedOut",
  "account removed": "account.sync.stop.removed",
  erased: "account.sync.stop.erased",
  "session expired": "account.sync.stop.expired",
  "authentication keeps failing": "account.sync.stop.refused",
  "no socket for this address": "account.sync.stop.noSocket",
};

export function syncStoppedText(t: Translate, reason: string): string {
  const known = Object.prototype.hasOwnProperty.call(SYNC_STOP_TEXTS, reason) ? SYNC_STOP_TEXTS[reason] : null;
  return known !== null ? t(known) : problemText(t, "account.sync.stop.other", "sync", reason);
}
