// Close to tray: the choice lives in the page's storage ("true"/"false", absent means true) and
// is handed to the shell at start and on every change.

import { readStored, writeStored, type KeyValueStore, type Native } from "./ports.js";

const KEY = "quelt.closeToTray";

export function storedCloseToTray(store: KeyValueStore): boolean {
  return readStored(store, KEY) !== "false";
}

export async function sendStoredCloseToTray(native: Native | null, store: KeyValueStore): Promise<void> {
  if (native === null) {
    return;
  }
  try {
    await native.invoke("set_close_to_tray", { enabled: storedCloseToTray(store) });
  } catch {
    // The shell keeps its default (on).
  }
}

// Stores the choice first, then tells the shell; on failure the previous stored choice comes
// back. Resolves true on success, rejects with the shell's error otherwise.
export async function setCloseToTray(native: Native, store: KeyValueStore, enabled: boolean): Promise<void> {
  const previous = readStored(store, KEY);
  writeStored(store, KEY, enabled ? "true" : "false");
  try {
    await native.invoke("set_close_to_tray", { enabled });
  } catch (error) {
    writeStored(store, KEY, previous);
    throw error;
  }
}
