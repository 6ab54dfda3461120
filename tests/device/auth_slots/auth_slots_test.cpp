#include "device/auth_slots/auth_slots.hpp"

#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;
constexpr const char* kAccessUser = "auth-access-token-v1";
constexpr const char* kCsrfUser = "auth-csrf-v1";

class AuthSlotsTest : public testing::DeviceFixture {
 protected:
  // The command as the page calls it, from the main window at the application's page.
  Status set(std::string_view slot, const std::string& value) {
    return device_auth_store_set(device_, main_, slot, SecretString(value));
  }
  std::string get(std::string_view slot) {
    auto value = device_auth_store_get(device_, main_, slot);
    if (!value) return "error: " + value.error().text;
    if (!*value) return "<null>";
    return std::string((*value)->view());
  }
  std::string credential(const char* user) const {
    return store_.contains(testing::kService, user)
               ? store_.secret_for_testing(testing::kService, user)
               : "<none>";
  }
  // The plaintext of a fallback file, opened with the stored wrap key.
  std::string opened_file(const std::string& name) {
    auto key = load_wrap_key(device_);
    EXPECT_TRUE(key && *key);
    const std::string sealed = read(name);
    auto opened =
        open_sealed_record((*key)->bytes(), kAuthTokenRecordHeader,
                           {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()});
    EXPECT_TRUE(opened) << opened.error().text;
    return opened ? std::string(reinterpret_cast<const char*>(opened->data()), opened->size())
                  : std::string();
  }
  // Seals `plaintext` into a slot's file as a set would.
  void seal_into(const std::string& name, const std::string& plaintext) {
    auto key = load_or_create_wrap_key(device_);
    ASSERT_TRUE(key);
    auto sealed =
        seal_record(random_, key->bytes(), kAuthTokenRecordHeader,
                    {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
    ASSERT_TRUE(sealed);
    write(name, std::string(sealed->begin(), sealed->end()));
  }
  void expect_no_secret_anywhere(const std::string& secret) {
    for (const auto& warning : warnings_) {
      EXPECT_EQ(warning.find(secret), std::string::npos) << warning;
    }
    for (const auto& call : store_.calls()) {
      EXPECT_EQ(call.find(secret), std::string::npos) << call;
    }
  }

  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(AuthSlotsTest, SlotNamesAreMatchedExactly) {
  EXPECT_EQ(auth_slot_target("access_token").value().file_name, "auth_access.bin");
  EXPECT_EQ(auth_slot_target("csrf").value().credential_user, kCsrfUser);
  for (const char* slot : {"Csrf", "CSRF", "csrf ", " csrf", "access-token", "refresh", ""}) {
    EXPECT_EQ(set(slot, "v").error().text, "unknown auth slot") << slot;
    EXPECT_EQ(get(slot), "error: unknown auth slot") << slot;
  }
  EXPECT_EQ(get(std::string_view("csrf\0", 5)), "error: unknown auth slot");
  EXPECT_EQ(store_.size(), 0U);
}

TEST_F(AuthSlotsTest, TheValueIsCheckedBeforeTheSlot) {
  EXPECT_EQ(set("unknown", "").error().text, "invalid auth value");
  EXPECT_EQ(set("csrf", "").error().text, "invalid auth value");
  EXPECT_EQ(set("csrf", std::string(8193, 'v')).error().text, "invalid auth value");
  EXPECT_TRUE(set("csrf", std::string(8192, 'v')));
  EXPECT_EQ(get("csrf"), std::string(8192, 'v'));
}

TEST_F(AuthSlotsTest, AShortValueLivesInTheStoreAndTheOlderFileIsShredded) {
  seal_into("auth_access.bin", "older value");
  ASSERT_TRUE(set("access_token", "fresh token"));
  EXPECT_EQ(credential(kAccessUser), "fresh token");
  EXPECT_EQ(store_.label_for_testing(testing::kService, kAccessUser), "Quelt Mail session");
  EXPECT_FALSE(exists("auth_access.bin"));
  EXPECT_EQ(get("access_token"), "fresh token");
  EXPECT_EQ(get("csrf"), "<null>");
}

// 1,281 UTF-16 code units are more than any platform's store takes.
TEST_F(AuthSlotsTest, AValueTooLongForTheStoreIsSealedIntoItsFile) {
  ASSERT_TRUE(set("csrf", "short"));
  const std::string long_value(1281, 'L');
  ASSERT_TRUE(set("csrf", long_value));
  EXPECT_EQ(credential(kCsrfUser), "<none>");  // the older credential is gone
  EXPECT_EQ(opened_file("auth_csrf.bin"), long_value);
  EXPECT_EQ(get("csrf"), long_value);
  // 1,280 code units still fit: back into the store, and the file goes.
  std::string fitting;
  for (int i = 0; i < 640; ++i) fitting += "🔑";
  ASSERT_TRUE(set("csrf", fitting));
  EXPECT_EQ(credential(kCsrfUser), fitting);
  EXPECT_FALSE(exists("auth_csrf.bin"));
}

TEST_F(AuthSlotsTest, AStoreThatRefusesALongSecretSendsItToTheFile) {
  store_.max_secret_bytes = 100;
  const std::string value(200, 'x');
  ASSERT_TRUE(set("access_token", value));
  EXPECT_EQ(credential(kAccessUser), "<none>");
  EXPECT_EQ(opened_file("auth_access.bin"), value);
  EXPECT_EQ(get("access_token"), value);
  EXPECT_TRUE(warnings_.empty());  // the store's refusal is not logged
}

TEST_F(AuthSlotsTest, ReadingAnEmptySlotOrAFileWithoutItsKey) {
  EXPECT_EQ(get("csrf"), "<null>");
  // A fallback file without any wrap key: null, and the file stays for a later set.
  write("auth_csrf.bin", std::string(60, 'S'));
  EXPECT_EQ(get("csrf"), "<null>");
  EXPECT_EQ(read("auth_csrf.bin"), std::string(60, 'S'));
  EXPECT_EQ(store_.size(), 0U);  // no key was created by a read
}

TEST_F(AuthSlotsTest, AFileThatDoesNotOpenIsReportedAndKept) {
  seal_into("auth_csrf.bin", "value");
  std::string sealed = read("auth_csrf.bin");
  sealed.back() = static_cast<char>(sealed.back() ^ 1);
  write("auth_csrf.bin", sealed);
  EXPECT_EQ(get("csrf"), "error: aead open: Error");
  write("auth_access.bin", "short");
  EXPECT_EQ(get("access_token"), "error: aead open: bad header");
  EXPECT_TRUE(exists("auth_csrf.bin"));
  EXPECT_TRUE(exists("auth_access.bin"));
}

TEST_F(AuthSlotsTest, APlaintextThatIsNotTextReadsAsNull) {
  seal_into("auth_access.bin", "\xff\xfe not text");
  EXPECT_EQ(get("access_token"), "<null>");
}

TEST_F(AuthSlotsTest, TheStoreWinsWhenBothHomesHoldAValue) {
  seal_into("auth_csrf.bin", "from the file");
  ASSERT_TRUE(store_.write(testing::kService, kCsrfUser, "label", SecretString("from the store")));
  EXPECT_EQ(get("csrf"), "from the store");
  EXPECT_TRUE(exists("auth_csrf.bin"));  // nothing is copied between the homes on a read
}

TEST_F(AuthSlotsTest, AStoreLockedWhileASlotIsReadChangesNothing) {
  ASSERT_TRUE(set("access_token", "in the store"));
  store_.locked = true;
  // The store cannot be read, and there is no file: the slot reads as empty.
  EXPECT_EQ(get("access_token"), "<null>");
  EXPECT_TRUE(listing().empty());
  // With a fallback file, opening it needs the wrap key, which the locked store keeps.
  store_.locked = false;
  seal_into("auth_csrf.bin", "in the file");
  const std::string sealed = read("auth_csrf.bin");
  store_.locked = true;
  const std::string result = get("csrf");
  EXPECT_TRUE(result.starts_with("error: keychain_unavailable: ")) << result;
  EXPECT_EQ(read("auth_csrf.bin"), sealed);
  store_.locked = false;
  EXPECT_EQ(credential(kAccessUser), "in the store");
  EXPECT_EQ(get("csrf"), "in the file");
}

TEST_F(AuthSlotsTest, ASetWhileTheStoreIsLockedFailsWithoutCreatingAnything) {
  store_.locked = true;
  auto status = set("access_token", "new token");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().text.starts_with("keychain_unavailable: ")) << status.error().text;
  EXPECT_TRUE(listing().empty());
  store_.locked = false;
  EXPECT_EQ(store_.size(), 0U);
  expect_no_secret_anywhere("new token");
  EXPECT_EQ(status.error().text.find("new token"), std::string::npos);
}

TEST_F(AuthSlotsTest, AFailedFileWriteKeepsTheOlderFileAndTheCredential) {
  const std::string first(1500, '1');  // too long for the store: the file home
  ASSERT_TRUE(set("csrf", first));
  ASSERT_TRUE(store_.write(testing::kService, kCsrfUser, "label", SecretString("credential")));
  const std::string older = read("auth_csrf.bin");

  files_.fail_nth(Op::kRename, 1, EIO);
  auto status = set("csrf", std::string(1500, '2'));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "Input/output error (os error 5)");
  EXPECT_EQ(read("auth_csrf.bin"), older);
  EXPECT_FALSE(exists("auth_csrf.tmp"));
  EXPECT_FALSE(exists("auth_csrf.old"));
  EXPECT_EQ(credential(kCsrfUser), "credential");
  EXPECT_EQ(opened_file("auth_csrf.bin"), first);
}

TEST_F(AuthSlotsTest, ClearingEmptiesBothHomesOfBothSlots) {
  ASSERT_TRUE(set("access_token", "a"));
  ASSERT_TRUE(set("csrf", std::string(2000, 'c')));
  ASSERT_TRUE(device_auth_store_clear(device_, main_));
  EXPECT_EQ(get("access_token"), "<null>");
  EXPECT_EQ(get("csrf"), "<null>");
  EXPECT_EQ(credential(kAccessUser), "<none>");
  EXPECT_EQ(listing(), std::vector<std::string>{});
  EXPECT_TRUE(device_auth_store_clear(device_, main_));  // nothing to clear is no error
}

// A secret that survives is reported, not answered with success.
TEST_F(AuthSlotsTest, ClearingReportsWhatSurvives) {
  ASSERT_TRUE(set("access_token", "a"));
  std::filesystem::create_directories(file("auth_csrf.bin") / "stuck");
  auto status = clear_auth_slots(device_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "auth slots not cleared: auth_csrf.bin could not be removed");
  EXPECT_EQ(credential(kAccessUser), "<none>");  // the rest was still cleared

  ASSERT_TRUE(store_.write(testing::kService, kAccessUser, "label", SecretString("kept")));
  std::filesystem::remove_all(file("auth_csrf.bin"));
  seal_into("auth_access.bin", "sealed");
  store_.locked = true;
  status = clear_auth_slots(device_);
  ASSERT_FALSE(status);
  const std::string locked = "Couldn't access platform secure storage: the keyring is locked";
  EXPECT_EQ(status.error().text, "auth slots not cleared: keyring delete auth-access-token-v1: " +
                                     locked + "; keyring delete auth-csrf-v1: " + locked);
  EXPECT_FALSE(exists("auth_access.bin"));
}

// A set leaves the value in one home only: when the other home's older value cannot be taken
// away, a later get could answer it (the store is read first, the file when the store cannot
// be read), so the set fails and says what survived.
TEST_F(AuthSlotsTest, ASetFailsWhenTheOtherHomeKeepsAnOlderValue) {
  class UndeletableCredentials final : public platform::CredentialStore {
   public:
    explicit UndeletableCredentials(platform::CredentialStore& inner) : inner_(inner) {}
    Result<std::optional<SecretString>> read(std::string_view service,
                                             std::string_view user) override {
      return inner_.read(service, user);
    }
    Status write(std::string_view service, std::string_view user, std::string_view label,
                 const SecretString& secret) override {
      return inner_.write(service, user, label, secret);
    }
    Result<bool> remove(std::string_view, std::string_view) override {
      return fail("Platform secure storage failure: the entry is in use", ErrorKind::kIo);
    }

   private:
    platform::CredentialStore& inner_;
  };
  const struct {
    const char* slot;
    const char* user;
    const char* file;
  } slots[] = {{"access_token", kAccessUser, "auth_access.bin"},
               {"csrf", kCsrfUser, "auth_csrf.bin"}};
  ASSERT_TRUE(load_or_create_wrap_key(device_));
  for (const auto& slot : slots) {
    // The store refuses the value (it is read-only, or the value is longer than it takes): the
    // value is sealed into the file, and the older credential cannot be deleted.
    for (const std::string& value : {std::string("newer"), std::string(1281, 'L')}) {
      const std::string what = std::string(slot.slot) + ", " + std::to_string(value.size());
      ASSERT_TRUE(set(slot.slot, "older"));
      UndeletableCredentials undeletable(store_);
      DeviceContext device{undeletable, testing::kService, data_, random_, files_};
      store_.refuse_writes = "read-only keyring";
      auto stored = device_auth_store_set(device, main_, slot.slot, SecretString(value));
      store_.refuse_writes.reset();
      ASSERT_FALSE(stored) << what;
      EXPECT_EQ(stored.error().text, "keyring delete " + std::string(slot.user) +
                                         ": Platform secure storage failure: the entry is in use")
          << what;
      EXPECT_EQ(get(slot.slot), "older") << what;
      ASSERT_TRUE(clear_auth_slots(device_));
    }
    // The store takes the value, and the older file cannot be removed.
    seal_into(slot.file, "older");
    quelt::testing::FaultyFileOps files;
    files.fail_always(Op::kUnlink, EACCES);
    DeviceContext device{store_, testing::kService, data_, random_, files};
    auto stored = device_auth_store_set(device, main_, slot.slot, SecretString("newer"));
    ASSERT_FALSE(stored) << slot.slot;
    EXPECT_EQ(stored.error().text, std::string(slot.file) + " could not be removed");
    EXPECT_EQ(credential(slot.user), "newer");
    EXPECT_TRUE(exists(slot.file));
    ASSERT_TRUE(clear_auth_slots(device_));
  }
}

// The guard runs first: a refused call touches no file and no credential.
TEST_F(AuthSlotsTest, ARefusedCallerTouchesNothing) {
  platform::memory::MemoryWindow other("about");
  platform::memory::MemoryWindow foreign("main");
  foreign.url = "https://mail.quelt.invalid/";
  for (auto* window : {&other, &foreign}) {
    const std::string expected =
        window == &other ? std::string(kNotInThisWindow) : std::string(kNotOnThisPage);
    EXPECT_EQ(device_auth_store_set(device_, *window, "csrf", SecretString("v")).error().text,
              expected);
    EXPECT_EQ(device_auth_store_get(device_, *window, "csrf").error().text, expected);
    EXPECT_EQ(device_auth_store_clear(device_, *window).error().text, expected);
    // Even a bad value or slot reports the guard, which comes first in the body.
    EXPECT_EQ(device_auth_store_set(device_, *window, "nope", SecretString("")).error().text,
              expected);
  }
  EXPECT_TRUE(store_.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

}  // namespace
}  // namespace quelt::device
