// While the credential store cannot be read, a device_wrap.key left by an earlier installation
// stands in for the stored wrap key. It may be another key (an old backup restored), so
// whatever is sealed under it may not open once the store is back. Every write, migration and
// reseal of every key file is made here under such a stand-in, then the store is unlocked and
// what the device held is read back: nothing may be lost.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/auth_slots/auth_slots.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/envelope/vault_envelope.hpp"
#include "device/envelope_sender/envelope_sender.hpp"
#include "device/identity/fixed_identity.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/local_secrets/local_secret.hpp"
#include "device/pairing/pairing.hpp"
#include "device/passphrase/stored_passphrase.hpp"
#include "device/refresh_tokens/refresh_tokens.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kPassphraseFile = "device_passphrase_67e5504410b1426f9247bb680e5fe0c8.bin";
constexpr const char* kIdentityFile = "device_identity.bin";
constexpr const char* kRefreshFile = "auth_refresh.bin";
// "pass" and "new" as the page sends them.
constexpr const char* kPassB64 = "cGFzcw";
constexpr const char* kNewB64 = "bmV3";
constexpr const char* kUnavailable = "keychain_unavailable";

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An answer as one text: "ok", "ok <value>", "keychain_unavailable" for any text with that
// code, or the failure text.
std::string answer_of(const Status& status) {
  if (status) return "ok";
  return status.error().text.starts_with(std::string(kUnavailable) + ": ") ? kUnavailable
                                                                           : status.error().text;
}
template <class T>
std::string answer_of(const Result<T>& result, const std::function<std::string(const T&)>& show) {
  if (result) return "ok " + show(*result);
  return answer_of(Status(std::unexpected(result.error())));
}
std::string show_text(const std::optional<SecretString>& value) {
  return value ? std::string(value->view()) : "null";
}

class StandInKeyTest : public testing::DeviceFixture {
 protected:
  // A paired device, its wrap key in the store: the identity in its older unsealed form (so
  // that it reads without the store), a sealed passphrase, a refresh token, a csrf value in the
  // store and no access token.
  void set_up_device() {
    auto identity = testing::fixed_identity(5);
    identity.device_id = parse_uuid(kId).value();
    write(kIdentityFile, legacy_identity_text());
    ASSERT_TRUE(load_or_create_wrap_key(device_));
    seal_file(kPassphraseFile, kPassphraseRecordHeader, "pass", stored_key());
    ASSERT_TRUE(RefreshTokens(device_).set("acct", SecretString("tok")));
    ASSERT_TRUE(auth_store_set(device_, "csrf", SecretString("old-csrf")));
    // Restored from an old backup: not the stored key.
    write("device_wrap.key", std::string(32, 'k'));
  }
  std::string legacy_identity_text() {
    auto identity = testing::fixed_identity(5);
    identity.device_id = parse_uuid(kId).value();
    const SecretString json = write_stored_identity(identity);
    return base64::encode_url_safe_unpadded(json.bytes());
  }
  std::vector<std::uint8_t> stored_key() {
    auto key = keychain_get_wrap_key(device_);
    EXPECT_TRUE(key && *key);
    const auto bytes = (*key)->bytes();
    return {bytes.begin(), bytes.end()};
  }
  void seal_file(const std::string& name, const RecordHeader& header, const std::string& plain,
                 std::span<const std::uint8_t> key) {
    auto sealed = seal_record(random_, key, header, bytes_of(plain));
    ASSERT_TRUE(sealed);
    write(name, text_of(*sealed));
  }

  // What the device holds, read with the store unlocked.
  std::vector<std::string> holdings() {
    std::vector<std::string> held;
    auto keys = ensure_device_identity(device_);
    held.push_back("identity: " + (keys ? base64::encode_url_safe_unpadded(keys->ed25519_public)
                                        : keys.error().text));
    held.push_back("passphrase: " +
                   answer_of<std::optional<SecretString>>(
                       stored_passphrase_get(device_, std::string(kId)), show_text));
    held.push_back("refresh token: " + answer_of<std::optional<SecretString>>(
                                           RefreshTokens(device_).get("acct"), show_text));
    for (const char* slot : {"access_token", "csrf"}) {
      held.push_back(
          std::string(slot) + ": " +
          answer_of<std::optional<SecretString>>(auth_store_get(device_, slot), show_text));
    }
    return held;
  }
  std::vector<std::string> expected_holdings(const std::string& passphrase,
                                             const std::string& refresh_token) {
    return {"identity: " + base64::encode_url_safe_unpadded(testing::fixed_keys(5).ed25519_public),
            "passphrase: " + passphrase, "refresh token: " + refresh_token, "access_token: ok null",
            "csrf: ok old-csrf"};
  }

  std::string envelope_b64() {
    const auto keys = testing::fixed_keys(5);
    const std::string passphrase = "from the envelope";
    const auto envelope = quelt::testing::seal_vault_envelope(
        {keys.ed25519_public, keys.mlkem_pk_bytes, keys.x25519_public},
        quelt::testing::EnvelopeVersion::kV2, bytes_of(passphrase),
        quelt::testing::random_envelope_seeds());
    return base64::encode_url_safe_unpadded(envelope);
  }

  platform::memory::MemoryWindow main_{"main"};
};

// Each writer, with the store locked and a stand-in key on disk. The key file a row touches,
// what it answers, and what reads back once the store is unlocked.
TEST_F(StandInKeyTest, NothingIsSealedUnderAStandInKey) {
  struct Row {
    const char* key_file;
    const char* what;
    std::function<void()> prepare;
    std::function<std::string()> act;
    std::string answer;
    std::string passphrase_after = std::string("ok ") + kPassB64;
    std::string refresh_after = "ok tok";
  };
  const auto none = [] {};
  const std::vector<Row> rows = {
      {kIdentityFile, "the older form is not resealed", none,
       [this] {
         return answer_of<DeviceKeys>(ensure_device_identity(device_),
                                      [](const DeviceKeys&) { return std::string("keys"); });
       },
       "ok keys"},
      {kIdentityFile, "binding the identity to an account", none,
       [this] {
         return answer_of(device_set_id(device_, main_, "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
       },
       kUnavailable},
      {"auth_access.bin", "a value the store does not take", none,
       [this] { return answer_of(auth_store_set(device_, "access_token", SecretString("new"))); },
       kUnavailable},
      {"auth_csrf.bin", "a value the store does not take", none,
       [this] { return answer_of(auth_store_set(device_, "csrf", SecretString("new"))); },
       kUnavailable},
      {kRefreshFile, "the first token", [this] { std::filesystem::remove(file(kRefreshFile)); },
       [this] { return answer_of(RefreshTokens(device_).set("acct2", SecretString("t2"))); },
       kUnavailable, std::string("ok ") + kPassB64, "ok null"},
      {kRefreshFile, "a further token", none,
       [this] { return answer_of(RefreshTokens(device_).set("acct2", SecretString("t2"))); },
       kUnavailable},
      {kRefreshFile, "a token taken out of a map the stand-in opens",
       [this] {
         const std::vector<std::uint8_t> stand_in(32, 'k');
         seal_file(kRefreshFile, kRefreshTokenRecordHeader, R"({"acct":"tok","acct2":"t2"})",
                   stand_in);
       },
       [this] { return answer_of(RefreshTokens(device_).remove("acct2")); }, kUnavailable,
       std::string("ok ") + kPassB64, "aead open: Error"},
      {"(a local secret, kept by the page)", "sealing", none,
       [this] {
         return answer_of<std::string>(local_secret_seal(device_, SecretString(kNewB64)),
                                       [](const std::string&) { return std::string("sealed"); });
       },
       kUnavailable},
      {kPassphraseFile, "the passphrase of a vault envelope", none,
       [this] {
         return answer_of(
             device_unseal_vault_envelope(device_, main_, envelope_b64(), std::string(kId)));
       },
       kUnavailable},
      {kPassphraseFile, "the older text is not resealed",
       [this] { write(kPassphraseFile, kPassB64); },
       [this] {
         return answer_of<std::optional<SecretString>>(
             stored_passphrase_get(device_, std::string(kId)), show_text);
       },
       std::string("ok ") + kPassB64},
      {kPassphraseFile, "restoring after the PIN lock",
       [this] { write(kPassphraseFile, text_of(kPinLockedPassphraseRecordHeader)); },
       [this] {
         return answer_of<bool>(
             stored_passphrase_pin_restore(device_, kId, SecretString(kNewB64)),
             [](const bool& done) { return std::string(done ? "true" : "false"); });
       },
       kUnavailable, "passphrase_pin_locked"},
      {kPassphraseFile, "the PIN lock keeps only its marker", none,
       [this] {
         auto done = stored_passphrase_pin_seal(device_, kId, SecretString("record"));
         const std::string answer = answer_of<bool>(
             done, [](const bool& sealed) { return std::string(sealed ? "true" : "false"); });
         return answer + (read(kPassphraseFile) == text_of(kPinLockedPassphraseRecordHeader)
                              ? " (marker)"
                              : " (record)");
       },
       "ok true (marker)", "passphrase_pin_locked"},
  };
  for (const auto& row : rows) {
    const std::string what = std::string(row.key_file) + ", " + row.what;
    set_up_device();
    row.prepare();
    store_.locked = true;
    EXPECT_EQ(row.act(), row.answer) << what;
    store_.locked = false;
    EXPECT_EQ(holdings(), expected_holdings(row.passphrase_after, row.refresh_after)) << what;
    std::filesystem::remove_all(folder());
    store_ = platform::memory::MemoryCredentialStore();
  }
}

// Each reader, with the store locked and a stand-in key that is not the key its file (or the
// page's sealed text) was sealed under: the record is not damaged, the store is unavailable.
// Nothing is set aside, replaced or removed.
TEST_F(StandInKeyTest, WhatAStandInKeyDoesNotOpenIsNotDamaged) {
  set_up_device();
  ASSERT_TRUE(ensure_device_identity(device_));  // sealed now, under the stored key
  // Longer than the store takes: sealed into its file.
  ASSERT_TRUE(auth_store_set(device_, "access_token", SecretString(std::string(2000, 'a'))));
  ASSERT_TRUE(exists("auth_access.bin"));
  auto sealed_secret = local_secret_seal(device_, SecretString(kNewB64));
  ASSERT_TRUE(sealed_secret);
  const auto before = listing();
  std::vector<std::string> contents;
  for (const auto& name : before) contents.push_back(read(name));

  const struct {
    const char* key_file;
    std::function<std::string()> read;
  } rows[] = {
      {kIdentityFile,
       [this] {
         return answer_of<std::optional<StoredIdentity>>(
             load_device_identity(device_),
             [](const std::optional<StoredIdentity>&) { return std::string("read"); });
       }},
      {"auth_access.bin",
       [this] {
         return answer_of<std::optional<SecretString>>(auth_store_get(device_, "access_token"),
                                                       show_text);
       }},
      {kRefreshFile,
       [this] {
         return answer_of<std::optional<SecretString>>(RefreshTokens(device_).get("acct"),
                                                       show_text);
       }},
      {kRefreshFile, [this] { return answer_of(RefreshTokens(device_).remove("acct")); }},
      {"(a local secret, kept by the page)",
       [this, &sealed_secret] {
         return answer_of<std::optional<SecretString>>(local_secret_open(device_, *sealed_secret),
                                                       show_text);
       }},
  };
  store_.locked = true;
  for (const auto& row : rows) {
    EXPECT_EQ(row.read(), kUnavailable) << row.key_file;
  }
  EXPECT_EQ(listing(), before);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(read(before[i]), contents[i]) << before[i];
  }
}

// The stored passphrase under a stand-in that does not open it. Its lookup needs the identity,
// which reads here in its older unsealed form.
TEST_F(StandInKeyTest, AStoredPassphraseAStandInKeyDoesNotOpenIsNotDamaged) {
  set_up_device();
  const std::string sealed = read(kPassphraseFile);
  store_.locked = true;
  EXPECT_EQ(answer_of<std::optional<SecretString>>(stored_passphrase_get(device_, std::string(kId)),
                                                   show_text),
            kUnavailable);
  EXPECT_EQ(read(kPassphraseFile), sealed);
  store_.locked = false;
  EXPECT_EQ(holdings(), expected_holdings(std::string("ok ") + kPassB64, "ok tok"));
}

}  // namespace
}  // namespace quelt::device
