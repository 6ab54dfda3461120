/*
 * Checks where the 32-byte wrap key comes from: the credential store first, then an older key
 * file, and a newly drawn key only when the caller asks for creation. load_wrap_key may find
 * nothing, while load_or_create_wrap_key ends with a key or an error. Tests set the store to be
 * locked, to refuse writes or to return bad text, then look at the key, the stored text, the
 * folder, the warnings and the random bytes drawn. Throughout, a stored key that cannot be read
 * must not be replaced.
 */
#include "device/storage/wrap_key.hpp"

#include <sys/stat.h>

#include "device/storage/credential_entry.hpp"
#include "device/storage/device_fixture.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

// Expected messages are put together as start + cause + end and compared whole. The "unavailable"
// pair belongs to a store that could not be read, the "store failed" pair to a key that could not
// be written.
const std::string kUnavailableStart =
    "keychain_unavailable: the system keychain could not be read, so this device's keys cannot "
    "be unlocked: ";
const std::string kUnavailableEnd =
    ". Your existing keys were left untouched. Unlock the system keychain and try again.";
const std::string kStoreFailedStart =
    "keychain_store_failed: secure key storage is unavailable, so Quelt Mail cannot protect this "
    "device's keys: ";
const std::string kStoreFailedEnd =
    ". Turn on your system keychain (Credential Manager on Windows, Keychain on macOS, or a "
    "Secret Service provider such as GNOME Keyring or KeePassXC on Linux), then try again.";
const std::string kLocked = "Couldn't access platform secure storage: the keyring is locked";

// Counts up from first, so key_bytes(40) holds 40 to 71 and any shifted or swapped byte shows in a
// comparison. A start above 224 would wrap past 255 to 0.
std::vector<std::uint8_t> key_bytes(std::uint8_t first) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return base64::encode_url_safe_unpadded(bytes);
}

class WrapKeyTest : public testing::DeviceFixture {
 protected:
  // Writes to the store directly, past the code under test, so a test can also plant text that is
  // not a valid key.
  void store_key_text(const std::string& text) {
    ASSERT_TRUE(store_.write(testing::kService, kWrapKeyUser, "label", SecretString(text)));
  }
  std::string stored_text() const {
    return store_.secret_for_testing(testing::kService, kWrapKeyUser);
  }
  // The file holds the raw key bytes, unlike the store, which holds them as base64 text.
  void write_legacy(const std::vector<std::uint8_t>& bytes) {
    write("device_wrap.key", std::string(bytes.begin(), bytes.end()));
  }
  static std::vector<std::uint8_t> bytes(const DeviceWrapKey& key) {
    return {key.bytes().begin(), key.bytes().end()};
  }
  // No text anywhere may carry a key.
  void expect_no_key_in(const std::string& text, const std::vector<std::uint8_t>& key) {
    EXPECT_EQ(text.find(as_text(key)), std::string::npos) << text;
  }
};

TEST_F(WrapKeyTest, ANewDeviceGetsAKeyFromTheFirstWriterOnly) {
  auto read = load_wrap_key(device_);
  ASSERT_TRUE(read) << read.error().text;
  // The read succeeded and found no key, which is not an error. Reading alone must not create one
  // either, so the store is still empty.
  EXPECT_FALSE(*read);
  EXPECT_EQ(store_.size(), 0U);

  auto created = load_or_create_wrap_key(device_);
  ASSERT_TRUE(created) << created.error().text;
  // 43 characters of URL-safe base64: 86 bytes in the store's UTF-16 form.
  EXPECT_EQ(stored_text(), as_text(bytes(*created)));
  EXPECT_EQ(utf16_length(stored_text()) * 2, 86U);
  EXPECT_EQ(store_.label_for_testing(testing::kService, kWrapKeyUser),
            "Quelt Mail device key protection");

  // Both later calls return the key that was created first: once a key is stored,
  // load_or_create_wrap_key only loads it.
  EXPECT_EQ(bytes(load_wrap_key(device_).value().value()), bytes(*created));
  EXPECT_EQ(bytes(load_or_create_wrap_key(device_).value()), bytes(*created));
  EXPECT_FALSE(exists("device_wrap.key"));  // never written to a file
}

TEST_F(WrapKeyTest, ABadStoredTextFailsEveryLoad) {
  // Decoding is strict, so the right key with one "=" of padding is refused. Texts of 31 and 33
  // bytes decode well and fail only on their length.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {as_text(key_bytes(1)) + "=", "wrap key is not valid base64"},
      {"not base64 at all", "wrap key is not valid base64"},
      {as_text(std::vector<std::uint8_t>(31, 7)), "wrap key wrong size"},
      {as_text(std::vector<std::uint8_t>(33, 7)), "wrap key wrong size"},
      {"", "wrap key wrong size"},
  };
  for (const auto& c : cases) {
    store_key_text(c.text);
    // The inner call gives the bare cause, and both loading functions put the same advice to the
    // user around it.
    EXPECT_EQ(keychain_get_wrap_key(device_).error().text, c.error);
    EXPECT_EQ(load_wrap_key(device_).error().text, kUnavailableStart + c.error + kUnavailableEnd);
    EXPECT_EQ(load_or_create_wrap_key(device_).error().text,
              kUnavailableStart + c.error + kUnavailableEnd);
    EXPECT_EQ(stored_text(), c.text);  // nothing replaced the unreadable key
  }
}

TEST_F(WrapKeyTest, ALegacyKeyFileMovesIntoAWritableStore) {
  write_legacy(key_bytes(40));
  // The plain load is enough to move the key: it writes the key to the store and then removes the
  // file.
  auto key = load_wrap_key(device_);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(bytes(**key), key_bytes(40));
  EXPECT_EQ(stored_text(), as_text(key_bytes(40)));
  EXPECT_FALSE(exists("device_wrap.key"));
}

TEST_F(WrapKeyTest, ALegacyKeyFileStaysWhenTheStoreRefusesIt) {
  write_legacy(key_bytes(40));
  ::chmod(file("device_wrap.key").c_str(), 0644);
  // The store can be read but not written, so the key cannot move. It is still handed out from its
  // file, with a warning in place of an error.
  store_.refuse_writes = "access denied";
  auto key = load_or_create_wrap_key(device_);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(bytes(*key), key_bytes(40));
  EXPECT_TRUE(exists("device_wrap.key"));
  struct stat info {};
  ASSERT_EQ(::stat(file("device_wrap.key").c_str(), &info), 0);
  // As the file has to stay, its mode is tightened from 0644 to owner-only.
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "device wrap key remains on disk because the system keychain is "
                           "unavailable: keyring set wrap: Platform secure storage failure: "
                           "access denied"});
}

TEST_F(WrapKeyTest, ALegacyFileOfAnotherSizeIsNotAKey) {
  const std::vector<std::uint8_t> wrong(33, 9);
  write_legacy(wrong);
  EXPECT_FALSE(load_wrap_key(device_).value());
  auto created = load_or_create_wrap_key(device_);
  ASSERT_TRUE(created);
  // 32 bytes of 9 would mean that the file had been cut to the right length and used as a key.
  EXPECT_NE(bytes(*created), std::vector<std::uint8_t>(32, 9));
  EXPECT_EQ(read("device_wrap.key"), std::string(33, '\x09'));  // untouched
}

// The store holds a key it cannot hand out now; the legacy key serves this call's reading only
// and must not replace the stored one. Nothing may be sealed under it either: a writer is told
// that the store is unavailable, as it is without a legacy key.
TEST_F(WrapKeyTest, AnUnreadableStoreUsesTheLegacyKeyForReadingOnly) {
  // The stored key and the one in the file differ, so the result tells which source was used.
  store_key_text(as_text(key_bytes(1)));
  write_legacy(key_bytes(40));
  store_.locked = true;
  // Planting the stored key was a write of its own, so the check at the end looks only at calls
  // made after this point.
  const std::size_t calls_before = store_.calls().size();
  auto loaded = load_wrap_key(device_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(bytes(**loaded), key_bytes(40));
  const std::string unavailable =
      kUnavailableStart + "keyring get wrap: " + kLocked + kUnavailableEnd;
  // The loaded key carries the reason why it must not seal anything, and the check returns that
  // reason as its error.
  EXPECT_EQ(check_key_for_sealing(**loaded).error().text, unavailable);
  auto written = load_or_create_wrap_key(device_);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, unavailable);
  // No random bytes were drawn, so the writer gave up before trying to make a replacement key.
  EXPECT_EQ(random_.bytes_drawn(), 0U);
  store_.locked = false;
  EXPECT_EQ(stored_text(), as_text(key_bytes(1)));
  const auto legacy = key_bytes(40);
  EXPECT_EQ(read("device_wrap.key"), std::string(legacy.begin(), legacy.end()));
  for (std::size_t i = calls_before; i < store_.calls().size(); ++i) {
    EXPECT_FALSE(store_.calls()[i].starts_with("write")) << store_.calls()[i];
  }
}

TEST_F(WrapKeyTest, AnUnreadableStoreWithoutALegacyKeyChangesNothing) {
  store_.locked = true;
  const std::string expected = kUnavailableStart + "keyring get wrap: " + kLocked + kUnavailableEnd;
  EXPECT_EQ(load_wrap_key(device_).error().text, expected);
  EXPECT_EQ(load_or_create_wrap_key(device_).error().text, expected);
  EXPECT_EQ(random_.bytes_drawn(), 0U);  // no key was even drawn
  store_.locked = false;
  EXPECT_EQ(store_.size(), 0U);
  EXPECT_TRUE(listing().empty());
}

TEST_F(WrapKeyTest, AStoreThatRefusesWritesGetsNoNewKey) {
  store_.refuse_writes = "read-only keyring";
  EXPECT_FALSE(load_wrap_key(device_).value());
  // Unlike a legacy key, a new one has no file to fall back on. If it were handed out without
  // being stored, whatever it sealed could not be opened later, so creation fails.
  auto created = load_or_create_wrap_key(device_);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, kStoreFailedStart +
                                      "keyring set wrap: Platform secure storage failure: "
                                      "read-only keyring" +
                                      kStoreFailedEnd);
  EXPECT_EQ(store_.size(), 0U);
  EXPECT_TRUE(listing().empty());
}

TEST_F(WrapKeyTest, DeletingEntries) {
  // Deleting an entry that does not exist succeeds, so a caller may repeat a deletion.
  EXPECT_TRUE(delete_keychain_entry(device_, kWrapKeyUser));
  store_key_text(as_text(key_bytes(1)));
  EXPECT_TRUE(delete_keychain_entry(device_, kWrapKeyUser));
  EXPECT_EQ(store_.size(), 0U);

  store_.locked = true;
  EXPECT_EQ(delete_keychain_entry(device_, "auth-csrf-v1").error().text,
            "keyring delete auth-csrf-v1: " + kLocked);
  // A name no store could hold names no entry: nothing to delete.
  EXPECT_TRUE(delete_keychain_entry(device_, std::string(600, 'u')));
}

TEST_F(WrapKeyTest, NoTextOrWarningCarriesTheKey) {
  write_legacy(key_bytes(40));
  store_.refuse_writes = "access denied";
  (void)load_or_create_wrap_key(device_);
  // Writes must work again, or store_key_text below could not plant its entry.
  store_.refuse_writes.reset();
  // The padded key text fails to decode, and the resulting error must not quote the text it
  // rejected.
  store_.corrupt_reads = as_text(key_bytes(40)) + "=";
  store_key_text("x");
  auto failed = keychain_get_wrap_key(device_);
  ASSERT_FALSE(failed);
  expect_no_key_in(failed.error().text, key_bytes(40));
  // These include the warning from the first call, which was raised while the legacy key was in
  // hand.
  for (const auto& warning : warnings_) {
    expect_no_key_in(warning, key_bytes(40));
  }
}

}  // namespace
}  // namespace quelt::device
