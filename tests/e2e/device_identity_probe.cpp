// The real program with a probe script that pairs, signs and unseals through the bridge.
// QUELT_PROBE_PHASE chooses the calls (see device_identity.sh); QUELT_PROBE_KEYS names the file
// where the first phase keeps the public keys it was given, for the later phases. Outcomes are
// printed as
//   probe <name> <ok|err> <json value>
// and the checks this program makes itself (signatures, envelopes) are printed the same way.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "device/crypto/curve25519.hpp"
#include "device/crypto/domain_labels.hpp"
#include "device/envelope_sender/envelope_sender.hpp"
#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "probe_report.hpp"
#include "util/base64.hpp"

namespace {

using nlohmann::json;
using quelt::testing::EnvelopeVersion;

// Bytes 0..31.
constexpr const char* kNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// The first phase binds the identity to this id but sends it in upper case, so device_id_after
// shows the form in which it is kept.
constexpr const char* kDeviceId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Sent along with the first envelope of the unseal phase, while unseal_stored_id passes no id at
// all.
constexpr const char* kOtherId = "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// Follows kProbeScriptStart.
constexpr const char* kProbeStart = R"JS(
  async function run(name, command, args, shape) {
    try {
      const value = await native.invoke(command, args);
      report(name, true, shape ? shape(value) : value);
      return value;
    } catch (error) { report(name, false, error); return undefined; }
  }
  const keysOnly = (k) => ({ ed25519_pk: k.ed25519_pk, mlkem_pk: k.mlkem_pk, x25519_pk: k.x25519_pk });
)JS";

// First launch: the identity is created, read twice, used for signatures (also under a flood
// of calls and with hostile arguments) and bound to an account.
std::string first_calls() {
  // The literals break off inside an open JavaScript string and resume with its closing quote, so
  // the values spliced in must contain no quotes or backslashes. "keys" has to be the first call,
  // because the checks on sig_v1 and sig_v2 use the key it returned. In the stress loop, 500 of
  // the 1500 rounds read the keys and 1000 sign, half of them per version. Ed25519 signatures are
  // deterministic, so "distinct" should be 2.
  return std::string(R"JS(
  const nonce = ")JS") +
         kNonce + R"JS(";
  const first = await run("keys", "device_get_pubkeys", {});
  const second = await run("keys_again", "device_get_pubkeys", { ignored: [1, 2, 3] });
  report("same_keys", true, JSON.stringify(keysOnly(first)) === JSON.stringify(keysOnly(second)));
  await run("device_id_before", "device_get_pubkeys", {}, (k) => k.device_id);
  await run("sig_v1", "device_sign_challenge", { nonceB64: nonce });
  await run("sig_v2", "device_sign_challenge", { nonceB64: nonce, signatureVersion: 2 });
  await run("sig_null", "device_sign_challenge", { nonceB64: nonce, signatureVersion: null }, (s) => s.length);
  await run("bad_version", "device_sign_challenge", { nonceB64: nonce, signatureVersion: 1 });
  await run("big_version", "device_sign_challenge", { nonceB64: nonce, signatureVersion: 256 });
  await run("padded_nonce", "device_sign_challenge", { nonceB64: nonce + "=" });
  await run("short_nonce", "device_sign_challenge", { nonceB64: nonce.slice(0, 40) });
  await run("object_nonce", "device_sign_challenge", { nonceB64: { toString: 1 } });
  await run("bad_id", "device_set_id", { deviceId: "67e55044-10b1-426f-9247-bb680e5fe0c8 " });
  await run("set_id", "device_set_id", { deviceId: ")JS" +
         std::string(kDeviceId) + R"JS(".toUpperCase() });
  await run("device_id_after", "device_get_pubkeys", {}, (k) => k.device_id);
  // Many calls in a row: every signature of one version is the same, keys never change.
  let failures = 0, distinct = new Set(), changed = 0;
  const rounds = 1500;
  for (let round = 0; round < rounds; round++) {
    try {
      if (round % 3 === 2) {
        const k = await native.invoke("device_get_pubkeys", {});
        if (k.ed25519_pk !== first.ed25519_pk || k.mlkem_pk !== first.mlkem_pk) changed++;
      } else {
        distinct.add(await native.invoke("device_sign_challenge",
          round % 3 ? { nonceB64: nonce, signatureVersion: 2 } : { nonceB64: nonce }));
      }
    } catch (error) { failures++; }
  }
  report("stress", true, { rounds: rounds, failures: failures, distinct: distinct.size, changed: changed });
)JS";
}

// Second launch: the same identity, and envelopes the test built for its keys.
std::string unseal_calls(const std::string& with_id, const std::string& without_id,
                         const std::string& other_keys, const std::string& wrong_version) {
  // The four envelopes have the same type, so swapping two of them at the call would still compile
  // but put results under the wrong names. Being URL-safe base64, they can stand between quotes
  // unescaped.
  return std::string(R"JS(
  await run("keys", "device_get_pubkeys", {}, keysOnly);
  await run("unseal_with_id", "device_unseal_vault_envelope", { envelopeB64: ")JS") +
         with_id + R"JS(", deviceId: ")JS" + kOtherId + R"JS(" });
  await run("unseal_stored_id", "device_unseal_vault_envelope", { envelopeB64: ")JS" +
         without_id + R"JS(" });
  await run("unseal_other_keys", "device_unseal_vault_envelope", { envelopeB64: ")JS" +
         other_keys + R"JS(" });
  await run("unseal_untagged", "device_unseal_vault_envelope", { envelopeB64: ")JS" +
         wrong_version + R"JS(" });
  await run("unseal_short", "device_unseal_vault_envelope", { envelopeB64: "UUVWMg" });
  await run("unseal_padded", "device_unseal_vault_envelope", { envelopeB64: "UUVWMg==" });
  await run("unseal_missing", "device_unseal_vault_envelope", { deviceId: null });
)JS";
}

// With the keyring locked: nothing works, nothing is created or replaced.
constexpr const char* kLocked = R"JS(
  await run("keys", "device_get_pubkeys", {});
  await run("sig_v1", "device_sign_challenge", { nonceB64: "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8" });
  await run("set_id", "device_set_id", { deviceId: "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6" });
)JS";

// dump() without an indent keeps the value on one line, so each outcome is one line. The flush
// makes it visible at once even when stdout is a pipe, which is otherwise buffered in blocks.
void print(const std::string& name, bool ok, const json& value) {
  std::printf("probe %s %s %s\n", name.c_str(), ok ? "ok" : "err", value.dump().c_str());
  std::fflush(stdout);
}

// Whether the base64 signature verifies over label | nonce under the base64 Ed25519 key.
template <std::size_t N>
bool verifies(const std::string& key_b64, const std::string& signature_b64,
              const std::array<std::uint8_t, N>& label) {
  auto key = quelt::base64::decode_url_safe_unpadded(key_b64);
  auto signature = quelt::base64::decode_url_safe_unpadded(signature_b64);
  auto nonce = quelt::base64::decode_url_safe_unpadded(kNonce);
  // The sizes must be checked before the spans below are built: a span of fixed extent over data
  // of another length is undefined behaviour. Text that doesn't decode counts as a signature that
  // doesn't verify.
  if (!key || !signature || !nonce || key->size() != 32 || signature->size() != 64) return false;
  // The label comes first and the nonce bytes follow with no separator. The label is what sets the
  // two versions apart, as the nonce is the same.
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), nonce->begin(), nonce->end());
  return quelt::device::ed25519_verify(std::span<const std::uint8_t, 32>(key->data(), 32), message,
                                       std::span<const std::uint8_t, 64>(signature->data(), 64));
}

// Seals the passphrase to the given public keys and returns the envelope as unpadded URL-safe
// base64, the form the bridge calls take.
std::string envelope_b64(const quelt::testing::EnvelopeRecipient& to, EnvelopeVersion version,
                         const std::string& passphrase, bool drop_tag = false) {
  auto envelope = quelt::testing::seal_vault_envelope(
      to, version,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                    passphrase.size()),
      quelt::testing::random_envelope_seeds());
  // Cuts the first four bytes and leaves the rest as sealed, so the envelope differs from a good
  // one only in its missing tag.
  if (drop_tag) envelope.erase(envelope.begin(), envelope.begin() + 4);
  return quelt::base64::encode_url_safe_unpadded(envelope);
}

}  // namespace

// Picks the script for the phase, attaches it to the real program and checks the answers as they
// arrive. Bad settings end with 2 before the program starts.
int main(int argc, char** argv) {
  const char* phase_variable = std::getenv("QUELT_PROBE_PHASE");
  const char* keys_variable = std::getenv("QUELT_PROBE_KEYS");
  const std::string phase = phase_variable != nullptr ? phase_variable : "";
  const std::string keys_file = keys_variable != nullptr ? keys_variable : "";
  if (keys_file.empty()) {
    std::fprintf(stderr, "QUELT_PROBE_KEYS must name a file\n");
    return 2;
  }
  json published;  // the keys of the first phase
  std::string calls;
  if (phase == "first") {
    calls = first_calls();
  } else if (phase == "unseal") {
    std::ifstream in(keys_file);
    published = json::parse(in, nullptr, false);
    auto recipient = quelt::testing::recipient_from_public_keys(published.value("ed25519_pk", ""),
                                                                published.value("mlkem_pk", ""),
                                                                published.value("x25519_pk", ""));
    if (!recipient) {
      std::fprintf(stderr, "no usable keys in %s\n", keys_file.c_str());
      return 2;
    }
    // A copy, so the good recipient stays usable for the other envelopes.
    auto stranger = *recipient;
    // Flipping one bit, for example 0x09 to 0x49, always gives a different key. An envelope sealed
    // to it shouldn't open on this device, and its text "never" shouldn't appear in the output.
    stranger.x25519_public[0] ^= 0x40;  // another device's X25519 key
    calls = unseal_calls(envelope_b64(*recipient, EnvelopeVersion::kV2, "passphrase for the id"),
                         envelope_b64(*recipient, EnvelopeVersion::kV1, "stored id passphrase"),
                         envelope_b64(stranger, EnvelopeVersion::kV2, "never"),
                         envelope_b64(*recipient, EnvelopeVersion::kV2, "never", true));
  } else if (phase == "locked") {
    calls = kLocked;
  } else {
    std::fprintf(stderr, "QUELT_PROBE_PHASE must be first, unseal or locked\n");
    return 2;
  }
  // The order matters: kProbeStart uses native and report, which it doesn't define itself, and the
  // calls use its run().
  const std::string script = std::string(quelt::e2e::kProbeScriptStart) + kProbeStart + calls +
                             quelt::e2e::kProbeScriptEnd;
  // Filled by the callback at the "keys" outcome and read again for the signatures. Like script
  // and published it is captured by reference, so it has to live until the program returns.
  json first_keys;
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [&](quelt::platform::linux_adapter::GtkShellHost& shell) {
    shell.add_probe_for_testing(script, [&](const std::string& text) {
      // The false argument makes a parse error yield a discarded value instead of an exception;
      // the next line drops it with anything else that isn't an object.
      auto message = json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      const std::string name = message.value("name", "");
      const bool ok = message.value("ok", false);
      const json value = message["value"];
      if (name == "keys" && ok && value.is_object()) {
        // Public keys only: the lengths are printed, the keys go to the file.
        first_keys = value;
        print(name, ok,
              {{"ed25519_pk", value.value("ed25519_pk", "").size()},
               {"mlkem_pk", value.value("mlkem_pk", "").size()},
               {"x25519_pk", value.value("x25519_pk", "").size()}});
        if (phase == "first") {
          // The temporary stream closes at the end of the statement, so the file is complete
          // before the next message is handled.
          std::ofstream(keys_file) << value.dump();
        } else {
          // The file holds the first launch's whole answer, but the later script reports just the
          // three keys. The extra members are removed so that the comparison is about keys alone;
          // another member added to that answer would have to be removed here too.
          json mine = published;
          mine.erase("device_id");
          mine.erase("machine_name");
          print("same_as_first_launch", true, mine == value);
        }
      } else if ((name == "sig_v1" || name == "sig_v2") && ok && value.is_string()) {
        const std::string key = first_keys.value("ed25519_pk", "");
        // A signature must verify under its own version's label and fail under the other one. For
        // sig_v1 that means true with kChallengeLabelV1 and false with kChallengeLabelV2. The
        // result is the printed value; the line itself says ok either way.
        const bool good = name == "sig_v1" ? verifies(key, value, quelt::device::kChallengeLabelV1)
                                           : verifies(key, value, quelt::device::kChallengeLabelV2);
        const bool crossed = name == "sig_v1"
                                 ? verifies(key, value, quelt::device::kChallengeLabelV2)
                                 : verifies(key, value, quelt::device::kChallengeLabelV1);
        // Only the length is printed: a signature of 64 bytes gives 86 characters of unpadded
        // base64.
        print(name, ok, value.get<std::string>().size());
        print(name + "_verifies", true, good && !crossed);
      } else if (name == "keys_again" && ok) {
        // Prints true in place of the keys; a failed call goes to the last branch with its error.
        print(name, ok, true);
      } else {
        print(name, ok, value);
      }
      // Checked after printing, so the "done" line is out before the program is told to exit. The
      // exit code is 0 whatever flag "done" carries, so the verdict has to be read from the lines.
      if (name == "done") {
        shell.exit(0);
      }
    });
  };
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
