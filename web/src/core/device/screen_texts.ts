// Which sentence a device screen shows, so that what it says follows what happened: the
// pairing screen's failure (with the way out it offers) and the banner above the inbox.

import type { MessageKey } from "../i18n.js";
import type { PairingProblem } from "./pairing.js";
import type { DeviceScreen } from "./session.js";

const PAIRING_PROBLEM_TEXTS: Record<PairingProblem, MessageKey> = {
  locked_keys: "account.pair.lockedKeys",
  no_keyring_service: "account.pair.noKeyringService",
  keyring_not_created: "account.pair.keyringNotCreated",
  no_secure_storage: "account.pair.noSecureStorage",
  unsupported: "account.pair.error",
  generic: "account.pair.error",
  unreachable: "account.pair.unreachable",
  service_error: "account.pair.serviceError",
  vault_locked: "account.pair.vaultLocked",
  vault_unreadable: "account.pair.vaultUnreadable",
  envelope_refused: "account.pair.envelopeRefused",
};

export function pairingProblemText(problem: PairingProblem): MessageKey {
  return PAIRING_PROBLEM_TEXTS[problem];
}

// A cancelled keyring prompt is not asked again in the same launch: a restart asks once more.
export function pairingOffersRestart(problem: PairingProblem): boolean {
  return problem === "keyring_not_created";
}

export interface AccountBanner {
  text: MessageKey;
  action: MessageKey;
}

// The banner above the inbox while the account is not open, saying why; none while it is open,
// still being checked, or outside the desktop app.
export function accountBanner(screen: DeviceScreen): AccountBanner | null {
  switch (screen.screen) {
    case "unlock":
      return { text: "account.banner.locked", action: "account.banner.unlock" };
    case "waiting":
      return { text: "account.banner.waiting", action: "account.banner.action" };
    case "unsupported":
      return { text: "account.banner.unsupported", action: "account.banner.action" };
    case "pairing":
      return { text: "account.banner", action: "account.banner.action" };
    default:
      return null;
  }
}
