import { readStored, writeStored } from "./ports.js";
const DISMISSED_KEY = "quelt.sandboxNotice.dismissed";
const DELIBERATE = /* @__PURE__ */ new Set(["forced_off", "disabled_by_environment"]);
function sandboxNoticeFor(reply) {
  if (typeof reply !== "object" || reply === null) {
    return null;
  }
  const status = reply;
  if (status.enabled !== false) {
    return null;
  }
  const reason = typeof status.reason === "string" ? status.reason : "";
  if (DELIBERATE.has(reason)) {
    return null;
  }
  return { reason, detail: typeof status.detail === "string" ? status.detail : null };
}
async function checkSandbox(native, store) {
  if (native === null || readStored(store, DISMISSED_KEY) === "true") {
    return null;
  }
  try {
    return sandboxNoticeFor(await native.invoke("webkit_sandbox_status", {}));
  } catch {
    return null;
  }
}
function dismissSandboxNotice(store) {
  writeStored(store, DISMISSED_KEY, "true");
}
export {
  checkSandbox,
  dismissSandboxNotice,
  sandboxNoticeFor
};
