/*
 * Seals passphrases with the test sender and checks how the device opens them, at two levels. The
 * first tests call open_vault_envelope directly with keys made from fixed seeds. The UnsealTest
 * group sends the base64 form through the device command and reads back the passphrase file it
 * wrote. Offsets follow one layout: an untagged envelope is a 32-byte ephemeral key, 1088 bytes of
 * ciphertext, a 24-byte nonce and the sealed text with its 16-byte tag; version 2 puts four tag
 * bytes in front.
 */
#include "device/envelope/vault_envelope.hpp"

#include "device/crypto/hkdf.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/crypto/xchacha20poly1305.hpp"
#include "device/envelope_sender/envelope_sender.hpp"
#include "device/identity/fixed_identity.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

using quelt::testing::EnvelopeSeeds;
using quelt::testing::EnvelopeVersion;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

quelt::testing::EnvelopeRecipient recipient_of(const DeviceKeys& keys) {
  return {keys.ed25519_public, keys.mlkem_pk_bytes, keys.x25519_public};
}

// Seeds are drawn anew on each call, so two envelopes for the same input differ; tests compare
// what opening gives, not envelope bytes.
Bytes seal_to(const DeviceKeys& keys, EnvelopeVersion version, std::string_view passphrase) {
  return quelt::testing::seal_vault_envelope(recipient_of(keys), version, bytes_of(passphrase),
                                             quelt::testing::random_envelope_seeds());
}

// Folds both outcomes into one string so that a single comparison covers them. The "ok " prefix
// keeps an empty passphrase apart from a failure.
std::string open_text(const DeviceKeys& keys, const Bytes& envelope) {
  auto opened = open_vault_envelope(keys, envelope);
  return opened ? "ok " + text_of(*opened) : "err " + opened.error().text;
}

// The empty passphrase gives the shortest envelopes that open: 32 + 1088 + 24 + 16 = 1160 bytes
// for version 1 and 1164 for version 2.
TEST(VaultEnvelopeTest, BothVersionsOpenWithEveryPassphraseLength) {
  const auto keys = testing::fixed_keys(1);
  for (const auto version : {EnvelopeVersion::kV1, EnvelopeVersion::kV2}) {
    for (const std::string& passphrase :
         {std::string(), std::string("p"), std::string(5000, 'x')}) {
      const auto envelope = seal_to(keys, version, passphrase);
      EXPECT_EQ(open_text(keys, envelope), "ok " + passphrase);
    }
  }
}

// Both long inputs are one byte under the minimum: 1159 where version 1 needs 1160, and 4 + 1159
// where version 2 needs 1164. The others cover the tag alone, no bytes at all, and a tag cut off
// after three bytes.
TEST(VaultEnvelopeTest, ShortEnvelopesAreRefusedWithOrWithoutTheTag) {
  const auto keys = testing::fixed_keys(1);
  const Bytes tag = {'Q', 'E', 'V', '2'};
  Bytes with_tag = tag;
  with_tag.resize(4 + 1159);
  for (const Bytes& envelope : {Bytes(1159), with_tag, tag, Bytes(), Bytes{'Q', 'E', 'V'}}) {
    EXPECT_EQ(open_text(keys, envelope), "err envelope too short") << envelope.size();
  }
}

TEST(VaultEnvelopeTest, TheVersionIsTheTagAndBindsTheKeysAndTheTranscript) {
  const auto keys = testing::fixed_keys(1);
  const auto v2 = seal_to(keys, EnvelopeVersion::kV2, "secret");
  const auto v1 = seal_to(keys, EnvelopeVersion::kV1, "secret");
  // Without its tag a version 2 envelope is read as version 1. The length is still sufficient, but
  // the derived key and associated data differ, so the failure comes from decryption.
  EXPECT_EQ(open_text(keys, Bytes(v2.begin() + 4, v2.end())), "err decrypt: Error");
  Bytes tagged = {'Q', 'E', 'V', '2'};
  tagged.insert(tagged.end(), v1.begin(), v1.end());
  EXPECT_EQ(open_text(keys, tagged), "err decrypt: Error");
  // Another device's keys: ML-KEM rejects implicitly, the tag check fails.
  EXPECT_EQ(open_text(testing::fixed_keys(2), v2), "err decrypt: Error");
  EXPECT_EQ(open_text(testing::fixed_keys(2), v1), "err decrypt: Error");

  // One changed byte anywhere (ephemeral key, ciphertext, nonce, sealed text, tag) is refused.
  for (const std::size_t at : {0UL, 31UL, 32UL, 1119UL, 1120UL, 1143UL, 1144UL, v1.size() - 1}) {
    Bytes changed = v1;
    changed[at] ^= 0x01;
    EXPECT_EQ(open_text(keys, changed), "err decrypt: Error") << at;
  }
  // Version 2 is bound to the public keys the device published; version 1 is not.
  auto other_published = testing::fixed_keys(1);
  // Only the published copy of the ML-KEM key changes. Decapsulation still gives the same secret,
  // so the version 2 failure comes from the transcript hash alone.
  other_published.mlkem_pk_bytes[0] ^= 1;
  EXPECT_EQ(open_text(other_published, v2), "err decrypt: Error");
  EXPECT_EQ(open_text(other_published, v1), "ok secret");
  // The sum is 26 + 4 + 32 + 1184 + 32 + 32 + 1088 = 2398 bytes, the parts in the order in which
  // the sender appends them.
  EXPECT_EQ(kEnvelopeLabelV1.size() + 4 + 32 + 1184 + 32 + 32 + 1088, kEnvelopeTranscriptSize);
}

// A low-order ephemeral key makes the X25519 secret all zeros; it is used as it comes.
TEST(VaultEnvelopeTest, AnAllZeroX25519SecretIsAccepted) {
  const auto keys = testing::fixed_keys(1);
  const auto envelope = seal_to(keys, EnvelopeVersion::kV1, "zero");
  Bytes zero_point = envelope;
  std::fill(zero_point.begin(), zero_point.begin() + 32, 0);
  // Re-encrypt the tail under the key that the zero secret gives, as a sender would.
  const auto nonce = std::span<const std::uint8_t>(zero_point).subspan<1120, 24>();
  const auto ciphertext = std::span<const std::uint8_t>(zero_point).subspan<32, 1088>();
  const auto mlkem_secret = mlkem::decaps(keys.mlkem_decapsulation_key, ciphertext);
  Bytes ikm(mlkem_secret.bytes().begin(), mlkem_secret.bytes().end());
  // Growing the 32-byte ML-KEM secret to 64 with zeros puts an all-zero X25519 secret behind it,
  // the order the sender uses.
  ikm.resize(64, 0);
  auto key = hkdf(HmacHash::kSha256, nonce, ikm, kEnvelopeLabelV1, 32).value();
  const Bytes passphrase = bytes_of("zero");
  Bytes sealed(passphrase.size() + 16);
  xchacha20poly1305_encrypt_into(sealed, std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                                 {}, passphrase);
  // The new tail is 4 + 16 = 20 bytes, as long as the one it replaces, so the copy ends exactly at
  // the end of the envelope.
  std::copy(sealed.begin(), sealed.end(), zero_point.begin() + 1144);
  EXPECT_EQ(open_text(keys, zero_point), "ok zero");
}

// Pinned sender output (see envelope_sender_test.cpp) opens under the same test labels.
TEST(VaultEnvelopeTest, OtherLabelsGiveOtherKeys) {
  const auto keys = testing::fixed_keys(0);
  quelt::testing::SenderLabels labels;
  std::fill(labels.v1.begin(), labels.v1.end(), 'a');
  std::fill(labels.v2.begin(), labels.v2.end(), 'b');
  const EnvelopeLabels opener{labels.v1, labels.v2};
  for (const auto version : {EnvelopeVersion::kV1, EnvelopeVersion::kV2}) {
    const auto envelope =
        quelt::testing::seal_vault_envelope(recipient_of(keys), version, bytes_of("labelled"),
                                            quelt::testing::random_envelope_seeds(), labels);
    EXPECT_EQ(text_of(open_vault_envelope(keys, envelope, opener).value()), "labelled");
    // The default labels give another key for the same envelope, so agreement on the labels is
    // needed as much as the right device keys.
    EXPECT_EQ(open_text(keys, envelope), "err decrypt: Error");
  }
}

class UnsealTest : public testing::DeviceFixture {
 protected:
  Status unseal(const Bytes& envelope, std::optional<std::string> id = std::nullopt) {
    return device_unseal_vault_envelope(device_, main_, base64::encode_url_safe_unpadded(envelope),
                                        std::move(id));
  }
  // The first call creates the identity and later ones read it back, so envelopes sealed to these
  // keys match what the command opens with.
  DeviceKeys keys() { return ensure_device_identity(device_).value(); }
  // The stored passphrase file's plaintext, or its failure.
  std::string stored(const std::string& name) {
    const std::string sealed = read(name);
    auto key = load_wrap_key(device_);
    if (!key || !*key) return "no wrap key";
    auto opened =
        open_sealed_record((*key)->bytes(), kPassphraseRecordHeader,
                           {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()});
    return opened ? text_of(*opened) : "err " + opened.error().text;
  }
  platform::memory::MemoryWindow main_{"main"};
  static constexpr const char* kIdFile = "device_passphrase_67e5504410b1426f9247bb680e5fe0c8.bin";
};

TEST_F(UnsealTest, ThePassphraseGoesToTheFileOfTheGivenOrStoredId) {
  // No id anywhere: the legacy file.
  ASSERT_TRUE(unseal(seal_to(keys(), EnvelopeVersion::kV2, "legacy")));
  EXPECT_EQ(stored("device_passphrase.bin"), "legacy");

  // The argument in either form picks the same file and replaces a PIN-locked record there.
  write(kIdFile, std::string("DUZORIR\x01", 8) + std::string(60, 'p'));
  ASSERT_TRUE(
      unseal(seal_to(keys(), EnvelopeVersion::kV1, "first"), "67E5504410B1426F9247BB680E5FE0C8"));
  EXPECT_EQ(stored(kIdFile), "first");
  ASSERT_TRUE(unseal(seal_to(keys(), EnvelopeVersion::kV2, "second"),
                     "67e55044-10b1-426f-9247-bb680e5fe0c8"));
  EXPECT_EQ(stored(kIdFile), "second");
  // The eight leading bytes show that the planted record was replaced as a whole, header included.
  EXPECT_EQ(read(kIdFile).substr(0, 8), std::string("ZEZOZER\x01", 8));
  EXPECT_EQ(stored("device_passphrase.bin"), "legacy");

  // Without the argument the identity's id is used; an argument wins over it.
  auto record = load_device_identity(device_).value().value();
  // Only the id changes; the keys are saved back as loaded, so keys() still returns the same
  // recipient.
  record.device_id = parse_uuid("00000000-0000-0000-0000-0000000000aa").value();
  ASSERT_TRUE(save_device_identity(device_, record));
  ASSERT_TRUE(unseal(seal_to(keys(), EnvelopeVersion::kV2, "")));
  // An empty passphrase is stored too, as a record of 48 bytes, rather than being treated as
  // nothing to save.
  EXPECT_EQ(read("device_passphrase_000000000000000000000000000000aa.bin").size(), 48U);
  ASSERT_TRUE(unseal(seal_to(keys(), EnvelopeVersion::kV2, "third"),
                     "67e55044-10b1-426f-9247-bb680e5fe0c8"));
  EXPECT_EQ(stored(kIdFile), "third");
  EXPECT_EQ(load_device_identity(device_).value()->device_id, record.device_id);
}

TEST_F(UnsealTest, RefusalsLeaveThePassphraseFilesAlone) {
  const auto envelope = seal_to(keys(), EnvelopeVersion::kV2, "kept");
  ASSERT_TRUE(unseal(envelope));
  const std::string before = read("device_passphrase.bin");
  const std::string b64 = base64::encode_url_safe_unpadded(envelope);
  struct Case {
    std::string envelope_b64;
    std::optional<std::string> id;
    std::string text;
  };
  // Each text pins the check that refuses the input. Symbol 43 is the plus sign, which the
  // URL-safe alphabet lacks. 1544 characters decode to 1544 / 4 * 3 = 1158 bytes, below the
  // minimum. The last case drops only the tag: 1164 bytes remain, enough for version 1, so it gets
  // as far as decryption.
  const std::vector<Case> cases = {
      {b64 + "=", std::nullopt, "Invalid padding"},
      {"+" + b64.substr(1), std::nullopt, "Invalid symbol 43, offset 0."},
      {b64, "not-a-uuid", "invalid character: expected [0-9a-fA-F-], found `n` at 1"},
      {b64.substr(0, 1544), std::nullopt, "envelope too short"},
      {base64::encode_url_safe_unpadded(Bytes(envelope.begin() + 4, envelope.end())), std::nullopt,
       "decrypt: Error"},
  };
  for (const auto& c : cases) {
    auto result = device_unseal_vault_envelope(device_, main_, c.envelope_b64, c.id);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_EQ(read("device_passphrase.bin"), before);
  }
  // The same envelope was accepted above; only the window's address differs now, so the page check
  // alone refuses it.
  main_.url = "https://mail.quelt.invalid/";
  EXPECT_EQ(unseal(envelope).error().text, "command not available on this page");
}

// The identity has to exist before decryption can be tried, so a failed open still leaves a new
// identity file but no passphrase file.
TEST_F(UnsealTest, AFreshIdentityIsCreatedAndStaysWhenTheEnvelopeIsForOtherKeys) {
  const auto envelope = seal_to(testing::fixed_keys(4), EnvelopeVersion::kV2, "x");
  EXPECT_EQ(unseal(envelope).error().text, "decrypt: Error");
  EXPECT_TRUE(exists("device_identity.bin"));
  EXPECT_FALSE(exists("device_passphrase.bin"));
}

// The id argument is valid, so the refusal comes from the keychain, before either file is written.
TEST_F(UnsealTest, ALockedStoreCreatesNothing) {
  store_.locked = true;
  const auto envelope = seal_to(testing::fixed_keys(4), EnvelopeVersion::kV2, "x");
  EXPECT_EQ(unseal(envelope, "67e55044-10b1-426f-9247-bb680e5fe0c8").error().text,
            "keychain_unavailable: the system keychain could not be read, so this device's keys "
            "cannot be unlocked: Couldn't access platform secure storage: the keyring is locked. "
            "Your existing keys were left untouched. Unlock the system keychain and try again.");
  EXPECT_FALSE(exists("device_identity.bin"));
  EXPECT_FALSE(exists(kIdFile));
}

}  // namespace
}  // namespace quelt::device
