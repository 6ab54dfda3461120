/*
 * Builds the table that connects command names to the device code: each row names a command, lists
 * how its arguments are decoded, and holds a lambda that calls the body. Cryptographic rows go to
 * the blocking pool and have no page guard. The device rows that handle secrets are guarded either
 * by a check attached to the row or by the body itself. When a store queue is given, a last pass
 * moves every row whose name begins with "device_" onto it, so those commands run one after
 * another.
 */
#include "device/command_rows.hpp"

#include "device/auth_slots/auth_slots.hpp"
#include "device/challenge/challenge.hpp"
#include "device/clearing/clearing.hpp"
#include "device/crypto/crypto_commands.hpp"
#include "device/envelope/vault_envelope.hpp"
#include "device/local_secrets/local_secret.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/pairing/pairing.hpp"
#include "device/passphrase/stored_passphrase.hpp"
#include "device/refresh_tokens/refresh_tokens.hpp"

namespace quelt::device {
namespace {

using commands::handler;
using commands::inline_command;
using commands::on_blocking_pool;
using commands::params;
using commands::WindowHandle;
namespace param = commands::param;

// A missing argument and an empty one both become an empty span, so the body cannot tell them
// apart. The span points into the optional's own bytes and must not outlive it.
std::span<const std::uint8_t> view(const std::optional<SecretBytes>& bytes) {
  return bytes ? bytes->bytes() : std::span<const std::uint8_t>();
}

// The guard of the commands that hand out or change secrets.
Status main_app_page(platform::Window& caller) { return require_main_app_page(caller); }

}  // namespace

// The lambdas hold `device` and `computer` by reference, so both must outlive the returned rows
// and any call still running through them.
std::vector<commands::CommandRow> command_rows(DeviceContext& device,
                                               platform::ComputerName& computer,
                                               std::shared_ptr<runtime::OrderedQueue> store_queue) {
  // Created once and captured by value in the refresh-token lambdas. The shared pointer keeps the
  // object, and with it the common lock, alive as long as one of those rows exists.
  const auto tokens = std::make_shared<RefreshTokens>(device);
  std::vector<commands::CommandRow> rows{
      // Cryptographic commands: any page in any window may call them. Long at their limits
      // (key derivation, large inputs), so they run beside the main thread.
      on_blocking_pool(handler("crypto_hmac_sign",
                               params(param::bytes("key"), param::bytes("data")),
                               [](const SecretBytes& key, const SecretBytes& data) {
                                 // Decoded arguments reach the lambda in the order of the params
                                 // list. Key and data have the same type here, so swapping them in
                                 // one place only would still compile and sign the wrong bytes.
                                 // The lambda captures nothing, which leaves concurrent calls on
                                 // the pool without state shared through the row.
                                 return crypto_hmac_sign(key.bytes(), data.bytes());
                               })),
      on_blocking_pool(handler("crypto_aes_gcm_encrypt",
                               params(param::bytes("key"), param::bytes("iv"), param::bytes("data"),
                                      param::optional_bytes("aad")),
                               [](const SecretBytes& key, const SecretBytes& iv,
                                  const SecretBytes& data, const std::optional<SecretBytes>& aad) {
                                 // Three neighbouring arguments share one type, so the order key,
                                 // iv, data has to agree in the params list, the lambda and this
                                 // call.
                                 return crypto_aes_gcm_encrypt(key.bytes(), iv.bytes(),
                                                               data.bytes(), view(aad));
                               })),
      on_blocking_pool(handler("crypto_aes_gcm_decrypt",
                               params(param::bytes("key"), param::bytes("iv"), param::bytes("data"),
                                      param::optional_bytes("aad")),
                               [](const SecretBytes& key, const SecretBytes& iv,
                                  const SecretBytes& data, const std::optional<SecretBytes>& aad) {
                                 // Takes the same arguments in the same order as the encrypting
                                 // row. Data encrypted with no "aad" can be decrypted with an
                                 // empty one, since view() makes both the same empty span.
                                 return crypto_aes_gcm_decrypt(key.bytes(), iv.bytes(),
                                                               data.bytes(), view(aad));
                               })),
      on_blocking_pool(handler(
          "crypto_hkdf",
          params(param::bytes("keyMaterial"), param::bytes("salt"), param::bytes("info"),
                 param::text("hash"), param::u32("bits")),
          [](const SecretBytes& key_material, const SecretBytes& salt, const SecretBytes& info,
             const std::string& hash, std::uint32_t bits) {
            // The row does not judge the hash name or the bit count; both go to the body as
            // decoded, and a refusal has to come from there.
            return crypto_hkdf(key_material.bytes(), salt.bytes(), info.bytes(), hash, bits);
          })),
      on_blocking_pool(
          handler("crypto_pbkdf2",
                  params(param::bytes("password"), param::bytes("salt"), param::u32("iterations"),
                         param::text("hash"), param::u32("bits")),
                  [](const SecretBytes& password, const SecretBytes& salt, std::uint32_t iterations,
                     const std::string& hash, std::uint32_t bits) {
                    // The caller chooses the iteration count, and the running time grows with it,
                    // which is why this row must stay off the main thread. "iterations" and "bits"
                    // are both u32, so exchanging them in the params list would compile unnoticed.
                    return crypto_pbkdf2(password.bytes(), salt.bytes(), iterations, hash, bits);
                  })),

      // Pairing, envelopes and challenges, answered inside the dispatcher.
      // The bodies of device_set_id, device_unseal_vault_envelope and device_sign_challenge
      // begin with the page guard, after every argument has been decoded.
      inline_command("device_get_pubkeys", params(),
                     [&device, &computer]() { return device_get_pubkeys(device, computer); }),
      // device_set_id's argument is reported before the window is looked at.
      inline_command("device_set_id", params(param::text("deviceId"), param::window()),
                     [&device](std::string device_id, const WindowHandle& window) {
                       // The body needs the window for its own guard, so the handle is passed on
                       // here, whereas the rows with main_app_page ignore it.
                       return device_set_id(device, *window, std::move(device_id));
                     }),
      inline_command(
          "device_unseal_vault_envelope",
          params(param::window(), param::text("envelopeB64"), param::optional_text("deviceId")),
          [&device](const WindowHandle& window, std::string envelope,
                    std::optional<std::string> device_id) {
            // The window comes first in this params list, unlike in device_set_id. The device id
            // stays optional all the way, so the body can tell a missing id from an empty one.
            return device_unseal_vault_envelope(device, *window, std::move(envelope),
                                                std::move(device_id));
          }),
      inline_command(
          "device_sign_challenge",
          params(param::window(), param::text("nonceB64"), param::optional_u8("signatureVersion")),
          [&device](const WindowHandle& window, const std::string& nonce,
                    std::optional<std::uint8_t> version) {
            // A missing "signatureVersion" stays an empty optional and selects label v1. It must
            // not be defaulted to 1, because the body refuses that number.
            return device_sign_challenge(device, *window, nonce, version);
          }),

      // Stored passphrase, session tokens, refresh tokens and local secrets: the calling window
      // first, then the arguments. Passphrases, tokens, PIN-locked records and values to seal
      // are decoded straight into SecretString; their bodies answer secrets (a passphrase, a
      // token, an opened value) as SecretString too.
      handler(
          "device_get_stored_passphrase", params(param::window(), param::optional_text("deviceId")),
          [&device](const WindowHandle&, std::optional<std::string> device_id) {
            // The lambda leaves its window unnamed because main_app_page, given as the row's last
            // argument, does the checking. The body called here takes no window and so cannot
            // check the page itself: a row of this kind without that last argument would be
            // unguarded.
            return stored_passphrase_get(device, std::move(device_id));
          },
          main_app_page),
      handler(
          "device_pin_seal_stored_passphrase",
          params(param::window(), param::text("deviceId"), param::secret_text("record")),
          [&device](const WindowHandle&, std::string device_id, const SecretString& record) {
            return stored_passphrase_pin_seal(device, std::move(device_id), record);
          },
          main_app_page),
      handler(
          "device_pin_restore_stored_passphrase",
          params(param::window(), param::text("deviceId"), param::secret_text("passphraseB64")),
          [&device](const WindowHandle&, std::string device_id, const SecretString& passphrase) {
            return stored_passphrase_pin_restore(device, std::move(device_id), passphrase);
          },
          main_app_page),
      handler(
          "device_auth_store_get", params(param::window(), param::text("slot")),
          [&device](const WindowHandle&, const std::string& slot) {
            // Calls the body without a guard rather than device_auth_store_get, which would run
            // the same page check a second time.
            return auth_store_get(device, slot);
          },
          main_app_page),
      handler(
          "device_auth_store_set",
          params(param::window(), param::text("slot"), param::secret_text("value")),
          [&device](const WindowHandle&, const std::string& slot, const SecretString& value) {
            // The slot name is passed on as plain text; an unknown name or a value of the wrong
            // size is refused by auth_store_set, after the page check.
            return auth_store_set(device, slot, value);
          },
          main_app_page),
      handler(
          "device_auth_store_clear", params(param::window()),
          [&device](const WindowHandle&) { return clear_auth_slots(device); }, main_app_page),
      // The four refresh-token rows share one lock through `tokens`.
      handler(
          "device_refresh_token_get", params(param::window(), param::text("accountId")),
          [tokens](const WindowHandle&, const std::string& account) {
            // Goes through the shared object rather than `device`; a RefreshTokens made separately
            // for one row would have a lock of its own and no longer exclude the other three.
            return tokens->get(account);
          },
          main_app_page),
      handler(
          "device_refresh_token_set",
          params(param::window(), param::text("accountId"), param::secret_text("value")),
          [tokens](const WindowHandle&, const std::string& account, const SecretString& value) {
            return tokens->set(account, value);
          },
          main_app_page),
      handler(
          "device_refresh_token_remove", params(param::window(), param::text("accountId")),
          [tokens](const WindowHandle&, const std::string& account) {
            return tokens->remove(account);
          },
          main_app_page),
      handler(
          "device_refresh_token_clear", params(param::window()),
          [tokens](const WindowHandle&) { return tokens->clear(); }, main_app_page),
      handler(
          "device_seal_local_secret", params(param::window(), param::secret_text("valueB64")),
          [&device](const WindowHandle&, const SecretString& value) {
            return local_secret_seal(device, value);
          },
          main_app_page),
      handler(
          "device_open_local_secret", params(param::window(), param::text("sealedB64")),
          [&device](const WindowHandle&, const std::string& sealed) {
            // The argument is the sealed form and is decoded as ordinary text. The secret is the
            // result, whereas in the sealing row above it is the argument.
            return local_secret_open(device, sealed);
          },
          main_app_page),
      handler(
          "device_forget_account", params(param::window(), param::text("deviceId")),
          [&device](const WindowHandle&, const std::string& device_id) {
            // The id is still unparsed text here. forget_account rejects a malformed one before it
            // removes anything.
            return forget_account(device, device_id);
          },
          main_app_page),
      handler(
          "device_clear_session", params(param::window()),
          [&device](const WindowHandle&) { return clear_session(device); }, main_app_page),
      handler(
          "device_clear_identity", params(param::window()),
          [&device](const WindowHandle&) { return clear_identity(device); }, main_app_page),
  };
  // Every device command reaches the credential store (the identity and each sealed file need
  // the wrap key), which may wait for the desktop's prompt: they run on the store's queue, one
  // at a time and in the order of the calls, as the device code expects.
  if (store_queue) {
    for (auto& row : rows) {
      // The name alone decides. A new command that reaches the credential store needs the
      // "device_" prefix, or it will run outside the queue and possibly alongside the others. Rows
      // built with inline_command are moved as well, so they are answered inside the dispatcher
      // only when no queue was given. The "crypto_" rows do not match and stay on the blocking
      // pool, where a long derivation does not hold up the store's queue.
      if (row.name.starts_with("device_")) row = commands::in_order_on(store_queue, std::move(row));
    }
  }
  // Without a queue the rows leave as they were built, and keeping device commands from
  // overlapping is then up to the caller.
  return rows;
}

}  // namespace quelt::device
