#include "device/passphrase/stored_passphrase.hpp"

#include "device/crypto/sealed_record.hpp"
#include "device/identity/fixed_identity.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kOwn = "device_passphrase_67e5504410b1426f9247bb680e5fe0c8.bin";
constexpr const char* kOtherId = "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
constexpr const char* kLegacy = "device_passphrase.bin";
// "correct horse battery" and its unpadded URL-safe base64.
constexpr const char* kPassphrase = "correct horse battery";
constexpr const char* kPassphraseB64 = "Y29ycmVjdCBob3JzZSBiYXR0ZXJ5";

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::string header_text(const RecordHeader& header) { return text_of(header); }

class StoredPassphraseTest : public testing::DeviceFixture {
 protected:
  std::string get(std::optional<std::string> id = std::nullopt) {
    auto value = device_get_stored_passphrase(device_, main_, std::move(id));
    if (!value) return "error: " + value.error().text;
    if (!*value) return "<null>";
    return std::string((*value)->view());
  }
  std::string seal(const std::string& id, const std::string& record) {
    auto done = device_pin_seal_stored_passphrase(device_, main_, id, SecretString(record));
    if (!done) return "error: " + done.error().text;
    return *done ? "true" : "false";
  }
  std::string restore(const std::string& id, const std::string& passphrase_b64) {
    auto done =
        device_pin_restore_stored_passphrase(device_, main_, id, SecretString(passphrase_b64));
    if (!done) return "error: " + done.error().text;
    return *done ? "true" : "false";
  }
  // A file sealed under the device's wrap key, as the envelope command writes it.
  void seal_file(const std::string& name, const RecordHeader& header, const std::string& plain) {
    auto key = load_or_create_wrap_key(device_);
    ASSERT_TRUE(key);
    auto sealed = seal_record(random_, key->bytes(), header, bytes_of(plain));
    ASSERT_TRUE(sealed);
    write(name, text_of(*sealed));
  }
  // The plaintext of a file sealed under `header`, or the opening failure.
  std::string opened(const std::string& name, const RecordHeader& header) {
    auto key = load_wrap_key(device_);
    if (!key || !*key) return "<no key>";
    auto plain = open_sealed_record((*key)->bytes(), header, bytes_of(read(name)));
    return plain ? text_of(plain->bytes()) : "error: " + plain.error().text;
  }
  void bind_identity(const char* id) {
    auto identity = testing::fixed_identity(1);
    identity.device_id = parse_uuid(id).value();
    ASSERT_TRUE(save_device_identity(device_, identity));
  }
  void expect_no_secret_in_warnings(const std::string& secret) {
    for (const auto& warning : warnings_) {
      EXPECT_EQ(warning.find(secret), std::string::npos) << warning;
    }
  }

  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(StoredPassphraseTest, NothingStoredReadsNullAndLocksNothing) {
  EXPECT_EQ(get(), "<null>");
  EXPECT_EQ(get(kId), "<null>");
  EXPECT_EQ(seal(kId, "record"), "false");
  // Restoring answers false before it looks at the passphrase, so a bad one is no failure.
  EXPECT_EQ(restore(kId, "not base64!"), "false");
  EXPECT_EQ(listing(), std::vector<std::string>{});
  EXPECT_EQ(store_.size(), 0U);
}

TEST_F(StoredPassphraseTest, ASealedPassphraseIsAnsweredAsBase64) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  EXPECT_EQ(get(kId), kPassphraseB64);
  // Every accepted form of the id names the same file.
  for (const char* form :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(get(form), kPassphraseB64) << form;
  }
  EXPECT_EQ(get(kOtherId), "<null>");
  EXPECT_EQ(get(), "<null>");  // no id given and none bound: only the legacy name is looked at
}

TEST_F(StoredPassphraseTest, MalformedIdsAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 5: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8 ",
       "invalid character: expected [0-9a-fA-F-], found ` ` at 37"},
      {"../device_identity", "invalid character: expected [0-9a-fA-F-], found `.` at 1"},
  };
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  const auto before = listing();
  for (const auto& c : cases) {
    EXPECT_EQ(get(std::string(c.id)), std::string("error: ") + c.text) << c.id;
    EXPECT_EQ(seal(c.id, "r"), std::string("error: ") + c.text) << c.id;
    EXPECT_EQ(restore(c.id, "AQID"), std::string("error: ") + c.text) << c.id;
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(opened(kOwn, kPassphraseRecordHeader), kPassphrase);
}

TEST_F(StoredPassphraseTest, PinLockThenRestore) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  EXPECT_EQ(seal(kId, "pin-record-1"), "true");
  EXPECT_EQ(opened(kOwn, kPinLockedPassphraseRecordHeader), "pin-record-1");
  EXPECT_EQ(get(kId), "error: passphrase_pin_locked");
  // Sealing twice replaces the first record.
  EXPECT_EQ(seal(kId, "pin-record-2"), "true");
  EXPECT_EQ(opened(kOwn, kPinLockedPassphraseRecordHeader), "pin-record-2");
  EXPECT_EQ(restore(kId, "bmV3IHBhc3NwaHJhc2U"), "true");
  EXPECT_EQ(opened(kOwn, kPassphraseRecordHeader), "new passphrase");
  EXPECT_EQ(get(kId), "bmV3IHBhc3NwaHJhc2U");
  // Restoring a file that holds a sealed passphrase changes nothing.
  const std::string sealed = read(kOwn);
  EXPECT_EQ(restore(kId, "AQID"), "false");
  EXPECT_EQ(read(kOwn), sealed);
  EXPECT_FALSE(exists("device_passphrase_67e5504410b1426f9247bb680e5fe0c8.tmp"));
  EXPECT_FALSE(exists("device_passphrase_67e5504410b1426f9247bb680e5fe0c8.old"));
}

TEST_F(StoredPassphraseTest, LockMarkerAndHeaderPrefixes) {
  const std::string marker = header_text(kPinLockedPassphraseRecordHeader);
  struct Case {
    std::string content;
    const char* reading;
    const char* restoring;
  };
  const Case cases[] = {
      {marker, "error: passphrase_pin_locked", "true"},
      {marker + "anything at all", "error: passphrase_pin_locked", "true"},
      // Seven bytes of the header are no lock: a legacy text (and not base64 here).
      {marker.substr(0, 7), "error: stored passphrase is not valid base64", "false"},
      {"", "", "false"},  // an empty legacy file is the empty passphrase
      {"AQID\n", "error: stored passphrase is not valid base64", "false"},
      {"AQID=", "error: stored passphrase is not valid base64", "false"},
      {std::string("\xff\xfe", 2), "error: stored passphrase is not valid text", "false"},
      {header_text(kPassphraseRecordHeader) + "short", "error: aead open: bad header", "false"},
  };
  ASSERT_TRUE(load_or_create_wrap_key(device_));
  for (const auto& c : cases) {
    write(kOwn, c.content);
    EXPECT_EQ(get(kId), c.reading) << c.content;
    write(kOwn, c.content);
    EXPECT_EQ(restore(kId, kPassphraseB64), c.restoring) << c.content;
    if (std::string(c.restoring) == "true") {
      EXPECT_EQ(opened(kOwn, kPassphraseRecordHeader), kPassphrase);
    }
  }
}

TEST_F(StoredPassphraseTest, WithoutAWrapKeyTheLockStoresTheBareMarker) {
  write(kOwn, "AQID");               // a legacy text
  store_.refuse_writes = "no room";  // no key yet, and none can be stored
  EXPECT_EQ(seal(kId, "pin record"), "true");
  EXPECT_EQ(read(kOwn), header_text(kPinLockedPassphraseRecordHeader));
  EXPECT_EQ(get(kId), "error: passphrase_pin_locked");
  EXPECT_EQ(store_.size(), 0U);
}

TEST_F(StoredPassphraseTest, RestoreChecksItsPassphraseAndKey) {
  write(kOwn, header_text(kPinLockedPassphraseRecordHeader));
  EXPECT_EQ(restore(kId, "AQID="), "error: Invalid padding");
  EXPECT_EQ(restore(kId, "a+b"), "error: Invalid symbol 43, offset 1.");
  store_.refuse_writes = "no room";  // unlike the lock, restoring needs a key
  const std::string result = restore(kId, "AQID");
  EXPECT_TRUE(result.starts_with("error: keychain_store_failed: ")) << result;
  EXPECT_EQ(read(kOwn), header_text(kPinLockedPassphraseRecordHeader));
}

TEST_F(StoredPassphraseTest, ASealedPassphraseWithoutItsKeyReadsNullAndStays) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  ASSERT_TRUE(delete_keychain_entry(device_, kWrapKeyUser));
  const std::string sealed = read(kOwn);
  EXPECT_EQ(get(kId), "<null>");
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "stored passphrase is unreadable: the wrap key is absent from the "
                           "system keychain"});
  EXPECT_EQ(read(kOwn), sealed);
  EXPECT_EQ(store_.size(), 0U);  // reading created no key
  // A store that cannot be read is a failure, never "no key".
  store_.locked = true;
  EXPECT_EQ(get(kId),
            "error: keychain_unavailable: the system keychain could not be read, so this "
            "device's keys cannot be unlocked: Couldn't access platform secure storage: the "
            "keyring is locked. Your existing keys were left untouched. Unlock the system "
            "keychain and try again.");
  EXPECT_EQ(read(kOwn), sealed);
}

TEST_F(StoredPassphraseTest, ALegacyFileIsClaimedByTheGivenIdAndResealed) {
  write(kLegacy, kPassphraseB64);
  EXPECT_EQ(get(kId), kPassphraseB64);
  EXPECT_FALSE(exists(kLegacy));
  EXPECT_EQ(opened(kOwn, kPassphraseRecordHeader), kPassphrase);
  EXPECT_EQ(get(kId), kPassphraseB64);  // now from the sealed file
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(StoredPassphraseTest, ALegacyFileIsClaimedByTheBoundId) {
  bind_identity(kId);
  write(kLegacy, kPassphraseB64);
  EXPECT_EQ(seal(kOtherId, "r"), "false");  // bound to another account: not this one's file
  EXPECT_TRUE(exists(kLegacy));
  EXPECT_EQ(get(), kPassphraseB64);  // no id given: the bound id claims it
  EXPECT_FALSE(exists(kLegacy));
  EXPECT_EQ(opened(kOwn, kPassphraseRecordHeader), kPassphrase);
}

TEST_F(StoredPassphraseTest, ALegacyFileOfAnotherBoundAccountStays) {
  bind_identity(kOtherId);
  write(kLegacy, kPassphraseB64);
  EXPECT_EQ(get(kId), "<null>");
  EXPECT_EQ(seal(kId, "r"), "false");
  EXPECT_EQ(restore(kId, "AQID"), "false");
  EXPECT_EQ(read(kLegacy), kPassphraseB64);
  EXPECT_FALSE(exists(kOwn));
}

TEST_F(StoredPassphraseTest, TheAccountsOwnFileWinsOverTheLegacyOne) {
  seal_file(kOwn, kPassphraseRecordHeader, "own");
  write(kLegacy, kPassphraseB64);
  EXPECT_EQ(get(kId), "b3du");
  EXPECT_EQ(read(kLegacy), kPassphraseB64);
}

TEST_F(StoredPassphraseTest, WithoutAnyIdTheLegacyFileIsUsedInPlace) {
  write(kLegacy, kPassphraseB64);
  EXPECT_EQ(get(), kPassphraseB64);
  EXPECT_EQ(opened(kLegacy, kPassphraseRecordHeader), kPassphrase);  // resealed where it was
  EXPECT_EQ(listing(), std::vector<std::string>{kLegacy});
}

TEST_F(StoredPassphraseTest, AFailedRenameLeavesTheLegacyFileInUse) {
  write(kLegacy, kPassphraseB64);
  files_.fail_nth(Op::kRename, 1, EACCES);
  EXPECT_EQ(get(kId), kPassphraseB64);
  EXPECT_FALSE(exists(kOwn));
  EXPECT_EQ(opened(kLegacy, kPassphraseRecordHeader), kPassphrase);
}

// A legacy text that cannot be resealed is still answered; each reason is a warning without
// the passphrase.
TEST_F(StoredPassphraseTest, LegacyResealFailuresAreWarnings) {
  write(kOwn, kPassphraseB64);
  store_.refuse_writes = "no room";
  EXPECT_EQ(get(kId), kPassphraseB64);
  ASSERT_EQ(warnings_.size(), 1U);
  EXPECT_TRUE(warnings_[0].starts_with(
      "stored passphrase stays unencrypted on disk: keychain_store_failed: "))
      << warnings_[0];
  EXPECT_EQ(read(kOwn), kPassphraseB64);
  EXPECT_EQ(std::filesystem::status(file(kOwn)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  store_.refuse_writes.reset();
  warnings_.clear();
  files_.fail_nth(Op::kFsync, 1, EIO);
  EXPECT_EQ(get(kId), kPassphraseB64);
  EXPECT_EQ(warnings_, std::vector<std::string>{"stored passphrase could not be rewritten: "
                                                "Input/output error (os error 5)"});
  EXPECT_EQ(read(kOwn), kPassphraseB64);
  expect_no_secret_in_warnings(kPassphraseB64);
  expect_no_secret_in_warnings(kPassphrase);
}

TEST_F(StoredPassphraseTest, WriteFailuresOfTheLockAreReportedAndKeepTheFile) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  const std::string sealed = read(kOwn);
  files_.fail_nth(Op::kRename, 1, ENOSPC);
  EXPECT_EQ(seal(kId, "record"), "error: No space left on device (os error 28)");
  EXPECT_EQ(read(kOwn), sealed);
  ASSERT_EQ(seal(kId, "record"), "true");
  const std::string locked = read(kOwn);
  files_.fail_nth(Op::kWrite, 1, EIO);
  EXPECT_EQ(restore(kId, kPassphraseB64), "error: Input/output error (os error 5)");
  EXPECT_EQ(read(kOwn), locked);
}

TEST_F(StoredPassphraseTest, AnUnreadableFileIsAReadErrorAndNoLockToRestore) {
  std::filesystem::create_directories(file(kOwn));  // a folder where the file should be
  EXPECT_EQ(get(kId), "error: not a regular file: " + std::string(kOwn));
  EXPECT_EQ(restore(kId, "AQID"), "false");
}

TEST_F(StoredPassphraseTest, AnIdentityThatDoesNotOpenTakesThePassphrasesWithIt) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  write("device_identity.bin", header_text(kIdentityRecordHeader) + std::string(60, 'x'));
  EXPECT_EQ(get(kId), "<null>");
  EXPECT_FALSE(exists(kOwn));
  EXPECT_TRUE(exists("device_identity.unreadable.bin"));
}

TEST_F(StoredPassphraseTest, ARefusedCallerTouchesNothing) {
  seal_file(kOwn, kPassphraseRecordHeader, kPassphrase);
  const std::string sealed = read(kOwn);
  platform::memory::MemoryWindow other("about");
  platform::memory::MemoryWindow foreign("main");
  foreign.url = "https://mail.quelt.invalid/";
  const auto calls = store_.calls().size();
  for (auto* window : {&other, &foreign}) {
    const std::string expected =
        window == &other ? std::string(kNotInThisWindow) : std::string(kNotOnThisPage);
    EXPECT_EQ(device_get_stored_passphrase(device_, *window, kId).error().text, expected);
    EXPECT_EQ(
        device_pin_seal_stored_passphrase(device_, *window, kId, SecretString("r")).error().text,
        expected);
    EXPECT_EQ(device_pin_restore_stored_passphrase(device_, *window, "bad", SecretString("=="))
                  .error()
                  .text,
              expected);
  }
  EXPECT_EQ(store_.calls().size(), calls);
  EXPECT_EQ(read(kOwn), sealed);
}

}  // namespace
}  // namespace quelt::device
