// The real program with a probe script that drives the stored-passphrase, local-secret,
// refresh-token and clearing commands through the bridge. QUELT_PROBE_PHASE chooses the calls (see
// device_secrets.sh); QUELT_PROBE_SEALED hands a sealed text from one launch to a later one.
// Each outcome is printed as
//   probe <name> <ok|err> <json value>
// and the main window is closed once the script says "done".
//
// A phase is a list of steps; a new command gets its steps in the phase that fits (before the
// clearing steps of "secrets" when it keeps secrets that the clearing must remove).

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "probe_report.hpp"

namespace {

// Follows kProbeScriptStart.
constexpr const char* kProbeStart = R"JS(
  async function run(name, command, args, shape) {
    try {
      const value = await native.invoke(command, args);
      report(name, true, shape ? shape(value) : value);
      return value;
    } catch (error) { report(name, false, error); return undefined; }
  }
  // Unpadded URL-safe base64 of a text (UTF-8), and back.
  const b64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const unb64 = (text) => new TextDecoder().decode(Uint8Array.from(
    atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0)));
  const id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const otherId = "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
  const length = (value) => (typeof value === "string" ? value.length : value);
)JS";

// The legacy passphrase file (written by the script before the launch) is claimed, resealed,
// locked with a PIN record, restored; local secrets are sealed and opened, also under a flood of
// calls; then the session and the identity are cleared.
constexpr const char* kSecrets = R"JS(
  await run("get_legacy", "device_get_stored_passphrase", { deviceId: id }, unb64);
  await run("get_sealed", "device_get_stored_passphrase", { deviceId: id.toUpperCase() }, unb64);
  await run("get_no_id", "device_get_stored_passphrase", {});
  await run("get_number_id", "device_get_stored_passphrase", { deviceId: 7 });
  await run("pin_seal", "device_pin_seal_stored_passphrase",
            { deviceId: id, record: "pin-record: PIN-LOCKED-RECORD-TEXT" });
  await run("get_locked", "device_get_stored_passphrase", { deviceId: id });
  await run("pin_seal_object", "device_pin_seal_stored_passphrase", { deviceId: id, record: {} });
  await run("pin_restore_padded", "device_pin_restore_stored_passphrase",
            { deviceId: id, passphraseB64: b64("x") + "=" });
  await run("pin_restore", "device_pin_restore_stored_passphrase",
            { deviceId: id, passphraseB64: b64("restored vault passphrase 7f3a") });
  await run("get_restored", "device_get_stored_passphrase", { deviceId: id }, unb64);
  await run("pin_restore_again", "device_pin_restore_stored_passphrase",
            { deviceId: id, passphraseB64: b64("other") });
  await run("pin_seal_other", "device_pin_seal_stored_passphrase", { deviceId: otherId, record: "r" });

  const sealed = await run("seal", "device_seal_local_secret",
                           { valueB64: b64("local secret e2e value 5c91") }, length);
  const sealedText = await native.invoke("device_seal_local_secret",
                                         { valueB64: b64("local secret e2e value 5c91") });
  await run("open", "device_open_local_secret", { sealedB64: sealedText }, unb64);
  await run("seal_empty", "device_seal_local_secret", { valueB64: "" });
  await run("seal_too_long", "device_seal_local_secret", { valueB64: b64("v".repeat(4097)) });
  await run("seal_padded", "device_seal_local_secret", { valueB64: "AQID=" });
  await run("open_plus", "device_open_local_secret", { sealedB64: "a+b" });
  await run("open_too_long", "device_open_local_secret", { sealedB64: b64("r".repeat(4145)) });
  await run("open_short", "device_open_local_secret", { sealedB64: b64("r".repeat(47)) });
  // Many calls in one launch: every value opens to itself, the PIN lock toggles cleanly.
  let mismatches = 0, failures = 0;
  const rounds = 2000;
  for (let round = 0; round < rounds; round++) {
    const value = round + ":" + "\u{1F511}\"<>\\".repeat(round % 50) + "\u0000";
    try {
      const text = await native.invoke("device_seal_local_secret", { valueB64: b64(value) });
      if (unb64(await native.invoke("device_open_local_secret", { sealedB64: text })) !== value) mismatches++;
      if (round % 4 === 0) {
        const passphrase = "vault passphrase round " + round;
        if (await native.invoke("device_pin_seal_stored_passphrase", { deviceId: id, record: "r" + round }) !== true) mismatches++;
        try { await native.invoke("device_get_stored_passphrase", { deviceId: id }); mismatches++; }
        catch (error) { if (error !== "passphrase_pin_locked") mismatches++; }
        if (await native.invoke("device_pin_restore_stored_passphrase",
                                { deviceId: id, passphraseB64: b64(passphrase) }) !== true) mismatches++;
        if (unb64(await native.invoke("device_get_stored_passphrase", { deviceId: id })) !== passphrase) mismatches++;
      }
    } catch (error) { failures++; }
  }
  report("stress", true, { rounds: rounds, mismatches: mismatches, failures: failures });

  // Refresh tokens: one per account in one sealed file; many accounts written at once lose none.
  await run("token_set", "device_refresh_token_set",
            { accountId: "acct-e2e-1", value: "refresh-token-e2e-2c7d" });
  await run("token_set_other", "device_refresh_token_set",
            { accountId: "acct-e2e-2", value: "refresh-token-e2e-other-81f4" });
  await run("token_get", "device_refresh_token_get", { accountId: "acct-e2e-1" });
  await run("token_bad_account", "device_refresh_token_get", { accountId: "" });
  await run("token_empty_value", "device_refresh_token_set", { accountId: "acct-e2e-1", value: "" });
  await run("token_remove", "device_refresh_token_remove", { accountId: "acct-e2e-1" });
  await run("token_get_removed", "device_refresh_token_get", { accountId: "acct-e2e-1" });
  let tokenMismatches = 0, tokenFailures = 0;
  const accounts = 300;
  const token = (n) => "refresh-token-e2e-many-" + n;
  await Promise.all(Array.from({ length: accounts }, (_, n) =>
    native.invoke("device_refresh_token_set", { accountId: "many-" + n, value: token(n) })
      .catch(() => { tokenFailures++; })));
  await Promise.all(Array.from({ length: accounts }, (_, n) =>
    native.invoke("device_refresh_token_get", { accountId: "many-" + n })
      .then((value) => { if (value !== token(n)) tokenMismatches++; }, () => { tokenFailures++; })));
  report("token_many", true, { accounts: accounts, mismatches: tokenMismatches, failures: tokenFailures });
  await run("token_get_other", "device_refresh_token_get", { accountId: "acct-e2e-2" });
  await run("token_clear", "device_refresh_token_clear", {});
  await run("token_get_cleared", "device_refresh_token_get", { accountId: "acct-e2e-2" });

  await run("auth_set", "device_auth_store_set", { slot: "csrf", value: "csrf-secret-e2e-0b6d" });
  await run("forget_other", "device_forget_account", { deviceId: otherId });
  await run("forget_bad", "device_forget_account", { deviceId: "67e55044" });
  await run("forget_number", "device_forget_account", { deviceId: 5 });
  await run("get_after_forget_other", "device_get_stored_passphrase", { deviceId: id }, unb64);
  await run("clear_session", "device_clear_session", { ignored: true });
  await run("get_after_session", "device_get_stored_passphrase", { deviceId: id });
  await run("auth_after_session", "device_auth_store_get", { slot: "csrf" });
  await run("open_after_session", "device_open_local_secret", { sealedB64: sealedText }, unb64);
  await run("keys", "device_get_pubkeys", {}, (k) => k.device_id);
  await run("clear_identity", "device_clear_identity", {});
  await run("open_after_identity", "device_open_local_secret", { sealedB64: sealedText });
  await run("clear_identity_again", "device_clear_identity", {});
)JS";

// A new wrap key: a secret is sealed under it and printed for the later launches.
constexpr const char* kRekey = R"JS(
  await run("sealed", "device_seal_local_secret", { valueB64: b64("second key secret 44e0") });
)JS";

// The keyring locked: clearing the identity still removes every file but says which keys stay.
constexpr const char* kLocked = R"JS(
  await run("clear_identity", "device_clear_identity", {});
)JS";

// Unlocked again: the key that survived still opens its secret, and clearing now succeeds. The
// app's own sign-in gate runs in the same page and makes a new identity when it retries, so the
// clear and the check after it are sent in one turn: no call of the page's can come between
// them on the store's queue.
constexpr const char* kAfter = R"JS(
  const kept = SEALED_TEXT;
  await run("open_kept", "device_open_local_secret", { sealedB64: kept }, unb64);
  const cleared = run("clear_identity", "device_clear_identity", {});
  const opened = run("open_after_clear", "device_open_local_secret", { sealedB64: kept });
  await cleared;
  await opened;
)JS";

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = quelt::e2e::probe_phase_calls(
      {{"secrets", kSecrets}, {"rekey", kRekey}, {"locked", kLocked}, {"after", kAfter}});
  if (chosen == nullptr) return 2;
  std::string calls = chosen;
  const char* sealed = std::getenv("QUELT_PROBE_SEALED");
  const std::string placeholder = "SEALED_TEXT";
  if (const auto at = calls.find(placeholder); at != std::string::npos) {
    calls.replace(at, placeholder.size(), nlohmann::json(sealed != nullptr ? sealed : "").dump());
  }
  return quelt::e2e::run_probe_program(argc, argv,
                                       std::string(quelt::e2e::kProbeScriptStart) + kProbeStart +
                                           calls + quelt::e2e::kProbeScriptEnd);
}
