import { readStored, writeStored } from "./ports.js";
const KEY = "quelt.closeToTray";
function storedCloseToTray(store) {
  return readStored(store, KEY) !== "false";
}
async function sendStoredCloseToTray(native, store) {
  if (native === null) {
    return;
  }
  try {
    await native.invoke("set_close_to_tray", { enabled: storedCloseToTray(store) });
  } catch {
  }
}
async function setCloseToTray(native, store, enabled) {
  const previous = readStored(store, KEY);
  writeStored(store, KEY, enabled ? "true" : "false");
  try {
    await native.invoke("set_close_to_tray", { enabled });
  } catch (error) {
    writeStored(store, KEY, previous);
    throw error;
  }
}
export {
  sendStoredCloseToTray,
  setCloseToTray,
  storedCloseToTray
};
