// Targets the page hands to the system through the shell's open command: the system's
// notification settings, and the desktop mail bridge's provisioning of this device.

import type { Native } from "./ports.js";

export const NOTIFICATION_SETTINGS_URL = "ms-settings:notifications";
const PROVISION_PREFIX = "quelt-mail://provision?label=";

// The hand-over of a pairing to the desktop mail bridge, labelled with the device's name.
export function provisionUrl(deviceLabel: string): string {
  return PROVISION_PREFIX + encodeURIComponent(deviceLabel);
}

// Rejects with the shell's failure text when the system has nothing to open it with.
export async function shellOpen(native: Native | null, target: string): Promise<void> {
  if (native === null) {
    throw "only in the desktop app";
  }
  await native.invoke("plugin:shell|open", { path: target });
}
