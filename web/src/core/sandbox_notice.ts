// The notice shown when the web content runs without the system's process sandbox. Asked once
// at start unless the user dismissed the notice before.

import { readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

const DISMISSED_KEY = "quelt.sandboxNotice.dismissed";
// Reasons that mean somebody switched the sandbox off on purpose: no notice for those.
const DELIBERATE = new Set(["forced_off", "disabled_by_environment"]);

export interface SandboxNotice {
  reason: string;
  detail: string | null;
}

// The notice a `webkit_sandbox_status` reply calls for, or null.
export function sandboxNoticeFor(reply: unknown): SandboxNotice | null {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const status = reply as Record<string, unknown>;
  if (status.enabled !== false) {
    return null;
  }
  const reason = typeof status.reason === "string" ? status.reason : "";
  if (DELIBERATE.has(reason)) {
    return null;
  }
  return { reason, detail: typeof status.detail === "string" ? status.detail : null };
}

export async function checkSandbox(native: Native | null, store: KeyValueStore): Promise<SandboxNotice | null> {
  if (native === null || readStored(store, DISMISSED_KEY) === "true") {
    return null;
  }
  try {
    return sandboxNoticeFor(await native.invoke("webkit_sandbox_status", {}));
  } catch {
    return null;
  }
}

export function dismissSandboxNotice(store: KeyValueStore): void {
  writeStored(store, DISMISSED_KEY, "true");
}
