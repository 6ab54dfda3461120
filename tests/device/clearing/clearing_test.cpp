/*
 * Checks the three commands that remove device secrets: ending a session, forgetting one account
 * and wiping the identity. Each has a device_ form that first checks the calling window and a
 * plain form that does the work on the fallback files, the credential store and the sealed
 * identity. The steps do not stop at the first failure; what survived is gathered into one error
 * text, so most tests block one removal and then look at both the reply and everything else. The
 * refresh token file is outside the reach of all three.
 */
#include "device/clearing/clearing.hpp"

#include <functional>
#include <map>

#include "device/auth_slots/auth_slots.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/identity/fixed_identity.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The file name carries the account id without its hyphens, so kOwn belongs to kId and kOther to
// kOtherId. kLegacy names no account, which is why its removal depends on the account the identity
// is bound to.
constexpr const char* kOwn = "device_passphrase_67e5504410b1426f9247bb680e5fe0c8.bin";
constexpr const char* kOther = "device_passphrase_8d3f0c1a1b2c4d5e8f90a1b2c3d4e5f6.bin";
constexpr const char* kOtherId = "8d3f0c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
constexpr const char* kLegacy = "device_passphrase.bin";
constexpr const char* kLocked = "Couldn't access platform secure storage: the keyring is locked";

// Gives success a text of its own, so one comparison covers both outcomes and a failure prints its
// message.
std::string text_of(const Status& status) { return status ? "null" : status.error().text; }

class ClearingTest : public testing::DeviceFixture {
 protected:
  // A device with everything the clearing commands know about.
  void fill(std::optional<const char*> bound = kId) {
    // Saving the identity also leaves its wrap key in the store, which the later tests count on.
    auto identity = testing::fixed_identity(3);
    if (bound) identity.device_id = parse_uuid(*bound).value();
    ASSERT_TRUE(save_device_identity(device_, identity));
    ASSERT_TRUE(auth_store_set(device_, "access_token", SecretString("access secret")));
    // The two slots end up in different homes: the short access token becomes a credential, while
    // 2,000 characters are too long for the store and are sealed into auth_csrf.bin.
    ASSERT_TRUE(auth_store_set(device_, "csrf", SecretString(std::string(2000, 'c'))));
    for (const char* name : {kOwn, kOther, kLegacy}) write(name, "AQID");
    write("auth_refresh.bin", "refresh tokens");
  }
  std::optional<Uuid> bound_id() {
    auto identity = load_device_identity(device_);
    // A missing identity also gives an empty result below, so this check is what tells it from an
    // identity that is merely unbound.
    EXPECT_TRUE(identity && *identity);
    return identity && *identity ? (*identity)->device_id : std::nullopt;
  }
  bool has_credential(std::string_view user) const {
    return store_.contains(testing::kService, user);
  }

  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(ClearingTest, ClearSessionDropsSlotsAndPassphrasesAndUnbindsTheIdentity) {
  fill();
  const std::string identity_before = read("device_identity.bin");
  EXPECT_EQ(text_of(device_clear_session(device_, main_)), "null");
  EXPECT_EQ(listing(), (std::vector<std::string>{"auth_refresh.bin", "device_identity.bin"}));
  EXPECT_FALSE(has_credential("auth-access-token-v1"));
  // The wrap key has to outlive the session, because the identity that stays behind is sealed with
  // it.
  EXPECT_TRUE(has_credential(kWrapKeyUser));
  EXPECT_EQ(bound_id(), std::nullopt);
  EXPECT_NE(read("device_identity.bin"), identity_before);  // resealed with the id gone
  auto keys = ensure_device_identity(device_);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->ed25519_public, testing::fixed_keys(3).ed25519_public);  // same keys
}

TEST_F(ClearingTest, ClearSessionWithoutAnIdentity) {
  ASSERT_TRUE(auth_store_set(device_, "csrf", SecretString("v")));
  write(kLegacy, "AQID");
  // Having no identity to unbind counts as success, not as a failed step.
  EXPECT_EQ(text_of(clear_session(device_)), "null");
  EXPECT_TRUE(listing().empty());
  EXPECT_FALSE(exists("device_identity.bin"));  // none is created
}

// The removals run whatever happens; what survives is reported together with the identity step.
TEST_F(ClearingTest, ClearSessionReportsWhatSurvived) {
  fill();
  std::filesystem::remove(file(kOther));
  // A directory with something in it now holds the file's name, so removing that name fails while
  // the other removals can succeed.
  std::filesystem::create_directories(file(kOther) / "stuck");
  EXPECT_EQ(text_of(clear_session(device_)), "stored passphrases could not be removed");
  EXPECT_FALSE(exists(kOwn));
  EXPECT_FALSE(exists("auth_csrf.bin"));
  EXPECT_EQ(bound_id(), std::nullopt);  // the identity step still ran

  // A locked store: the slot credentials survive and the identity cannot be opened.
  std::filesystem::remove_all(file(kOther));
  fill();
  store_.locked = true;
  // Both slots are named although only the access token has a credential: the locked store refuses
  // each delete before it can say whether there was anything to remove. The identity error follows
  // after "; ".
  const std::string slots =
      "auth slots not cleared: keyring delete auth-access-token-v1: " + std::string(kLocked) +
      "; keyring delete auth-csrf-v1: " + kLocked;
  const std::string result = text_of(clear_session(device_));
  EXPECT_TRUE(result.starts_with(slots + "; keychain_unavailable: ")) << result;
  store_.locked = false;
  EXPECT_FALSE(exists(kOwn));
  // Fallback files need no store to be deleted, so they go even while it is locked.
  EXPECT_FALSE(exists("auth_csrf.bin"));
  EXPECT_TRUE(has_credential("auth-access-token-v1"));
}

TEST_F(ClearingTest, ClearSessionReportsAFailedSave) {
  fill();
  const std::string identity_before = read("device_identity.bin");
  // Armed after fill, so the rename that fails is the one saving the unbound identity. The old
  // file then stays in place and still holds the account id, although the passphrases are already
  // gone.
  files_.fail_nth(Op::kRename, 1, EIO);
  EXPECT_EQ(text_of(clear_session(device_)), "Input/output error (os error 5)");
  EXPECT_EQ(read("device_identity.bin"), identity_before);
  EXPECT_FALSE(exists(kOwn));
}

TEST_F(ClearingTest, ForgetTheBoundAccountInAnyIdForm) {
  // These are the 36, 32, 38 and 45 character spellings of one id. Each must be parsed before it
  // is compared or turned into a file name, or kOwn would be missed.
  for (const char* form :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    fill();
    EXPECT_EQ(text_of(device_forget_account(device_, main_, form)), "null") << form;
    EXPECT_FALSE(exists(kOwn));
    // The unnamed passphrase goes too, because the forgotten account is the bound one; session
    // slots and other accounts are left alone.
    EXPECT_FALSE(exists(kLegacy));
    EXPECT_TRUE(exists(kOther));
    EXPECT_TRUE(exists("auth_csrf.bin"));
    EXPECT_EQ(bound_id(), std::nullopt);
  }
}

TEST_F(ClearingTest, ForgetAnotherAccountRemovesOnlyItsFile) {
  fill();
  const std::string identity_before = read("device_identity.bin");
  EXPECT_EQ(text_of(forget_account(device_, kOtherId)), "null");
  EXPECT_FALSE(exists(kOther));
  EXPECT_TRUE(exists(kOwn));
  EXPECT_TRUE(exists(kLegacy));
  // Forgetting an account that is not bound must not rewrite the identity.
  EXPECT_EQ(read("device_identity.bin"), identity_before);
  EXPECT_EQ(bound_id(), parse_uuid(kId).value());
}

TEST_F(ClearingTest, ForgetWithoutAnIdentity) {
  write(kOwn, "AQID");
  write(kLegacy, "AQID");
  EXPECT_EQ(text_of(forget_account(device_, kId)), "null");
  // The account's own file is found by its name alone and needs no identity.
  EXPECT_FALSE(exists(kOwn));
  EXPECT_TRUE(exists(kLegacy));  // no bound account claims it
}

TEST_F(ClearingTest, ForgetRefusesAMalformedIdBeforeTouchingAnything) {
  fill();
  // The whole id is parsed before the first removal, so a bad one must leave this listing as it
  // is.
  const auto before = listing();
  for (const char* id : {"", "67e55044-10b1-426f-9247-bb680e5fe0c8x", "not-a-uuid"}) {
    EXPECT_FALSE(forget_account(device_, id)) << id;
  }
  EXPECT_EQ(text_of(forget_account(device_, "abc")),
            "invalid length: expected 32, 36, 38 or 45 characters, found 3");
  EXPECT_EQ(listing(), before);
}

TEST_F(ClearingTest, ForgetReportsAPassphraseThatSurvives) {
  fill();
  std::filesystem::remove(file(kOwn));
  std::filesystem::create_directories(file(kOwn) / "stuck");
  // The singular wording belongs to forgetting one account; ending a session speaks of "stored
  // passphrases".
  EXPECT_EQ(text_of(forget_account(device_, kId)), "stored passphrase could not be removed");
  EXPECT_EQ(bound_id(), std::nullopt);  // the account was still unbound
  EXPECT_FALSE(exists(kLegacy));
}

TEST_F(ClearingTest, ClearIdentityRemovesEverythingButTheRefreshTokens) {
  fill();
  // Adds what fill leaves out: an identity kept as a credential, an identity file that was set
  // aside, and a wrap key kept as a file.
  ASSERT_TRUE(store_.write(testing::kService, kIdentityCredentialUser, "l", SecretString("old")));
  write("device_identity.unreadable.bin", "set aside");
  write("device_wrap.key", std::string(32, 'k'));
  EXPECT_EQ(text_of(device_clear_identity(device_, main_)), "null");
  EXPECT_EQ(listing(), std::vector<std::string>{"auth_refresh.bin"});
  EXPECT_EQ(store_.size(), 0U);
  EXPECT_EQ(text_of(clear_identity(device_)), "null");  // nothing left is no error
}

// Every step runs after a failure; the reply names both kinds of survivor.
TEST_F(ClearingTest, ClearIdentityGoesOnAfterAFailureAndReportsIt) {
  fill();
  std::filesystem::create_directories(file("device_identity.unreadable.bin") / "stuck");
  write("device_wrap.key", std::string(32, 'k'));
  // The reply does not name the file that stayed; credentials, by contrast, are listed one by one.
  EXPECT_EQ(text_of(clear_identity(device_)), "device files could not be removed");
  EXPECT_FALSE(exists("device_identity.bin"));
  EXPECT_FALSE(exists("device_wrap.key"));
  EXPECT_EQ(store_.size(), 0U);
}

// With the store locked or unreachable every file goes, and the reply names exactly the
// credentials that survived, the session-token ones included.
TEST_F(ClearingTest, ClearIdentityWithoutTheStoreNamesEveryCredentialThatSurvived) {
  const struct {
    const char* what;
    bool locked;
    const char* store_text;
  } cases[] = {
      {"locked", true, kLocked},
      {"unreachable", false,
       "Couldn't access platform secure storage: no secret service on this session"},
  };
  for (const auto& c : cases) {
    fill();
    write("device_wrap.key", std::string(32, 'k'));
    store_.locked = c.locked;
    store_.unavailable = !c.locked;
    std::string expected = "device keys could not be removed: ";
    for (const char* user :
         {"auth-access-token-v1", "auth-csrf-v1", "device_identity", "device-identity-wrap-v1"}) {
      // The first entry follows the colon directly and later ones get a comma, giving "removed:
      // keyring delete auth-access-token-v1: ..., keyring delete auth-csrf-v1: ...". The order of
      // the users is part of the expected text.
      expected += std::string(expected.ends_with(": ") ? "" : ", ") + "keyring delete " + user +
                  ": " + c.store_text;
    }
    EXPECT_EQ(text_of(clear_identity(device_)), expected) << c.what;
    EXPECT_EQ(listing(), std::vector<std::string>{"auth_refresh.bin"}) << c.what;
    store_.locked = store_.unavailable = false;
    EXPECT_TRUE(has_credential(kWrapKeyUser)) << c.what;
    EXPECT_TRUE(has_credential("auth-access-token-v1")) << c.what;
    // Once the store answers again, a second call finishes the job, which also gives the next row
    // a clean start.
    ASSERT_EQ(text_of(clear_identity(device_)), "null") << c.what;
  }
}

TEST_F(ClearingTest, ClearIdentityReportsASurvivingWrapKeyFile) {
  // A wrap key file that stays is reported among the keys, not among the device files, and by
  // name.
  std::filesystem::create_directories(file("device_wrap.key") / "stuck");
  EXPECT_EQ(text_of(clear_identity(device_)),
            "device keys could not be removed: device_wrap.key could not be removed");
  // An unlink that fails leaves the identity file: a file failure.
  std::filesystem::remove_all(file("device_wrap.key"));
  fill();
  files_.fail_always(Op::kUnlink, EACCES);
  EXPECT_EQ(text_of(clear_identity(device_)), "device files could not be removed");
  EXPECT_FALSE(has_credential(kWrapKeyUser));  // the credentials still went
}

// Backups that share a key file's content through a hard link keep it whole: the clearing
// commands take the program's names away and overwrite nothing that another name still holds.
TEST_F(ClearingTest, ClearingLeavesHardLinkedBackupsWhole) {
  // Ending a session and forgetting the bound account also save the identity again. That save has
  // to put a new file under the name, since writing into the old one would change the backup that
  // shares its content.
  const struct {
    const char* what;
    std::function<Status(DeviceContext&)> clear;
  } commands[] = {
      {"clear identity", [](DeviceContext& device) { return clear_identity(device); }},
      {"clear session", [](DeviceContext& device) { return clear_session(device); }},
      {"forget account", [](DeviceContext& device) { return forget_account(device, kId); }},
  };
  for (const auto& command : commands) {
    fill();
    write("device_identity.unreadable.bin", "set aside");
    write("device_wrap.key", std::string(32, 'k'));
    std::map<std::string, std::string> backups;
    for (const auto& name : listing()) {
      const auto backup = temp_.path() / ("backup of " + name);
      // The previous command's backup is still there, and a hard link cannot be created over an
      // existing name.
      std::filesystem::remove(backup);
      std::filesystem::create_hard_link(file(name), backup);
      backups[backup.string()] = read(name);
    }
    const auto before = listing();
    EXPECT_EQ(text_of(command.clear(device_)), "null") << command.what;
    // Without this, a command that removed nothing would pass the backup check as well.
    EXPECT_NE(listing(), before) << command.what;
    for (const auto& [backup, content] : backups) {
      EXPECT_EQ(quelt::testing::read_file(backup), content) << command.what << ": " << backup;
    }
    std::filesystem::remove_all(folder());
  }
}

TEST_F(ClearingTest, ARefusedCallerTouchesNothing) {
  fill();
  const auto before = listing();
  const auto credentials = store_.size();
  // One window has the wrong label; the other has the right label but shows a foreign page. Each
  // must get its own refusal.
  platform::memory::MemoryWindow other("about");
  platform::memory::MemoryWindow foreign("main");
  foreign.url = "https://mail.quelt.invalid/";
  for (auto* window : {&other, &foreign}) {
    const std::string expected =
        window == &other ? std::string(kNotInThisWindow) : std::string(kNotOnThisPage);
    EXPECT_EQ(text_of(device_clear_session(device_, *window)), expected);
    // The id is malformed as well, so this shows that the guard answers before the id is parsed.
    EXPECT_EQ(text_of(device_forget_account(device_, *window, "bad id")), expected);
    EXPECT_EQ(text_of(device_clear_identity(device_, *window)), expected);
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(store_.size(), credentials);
}

}  // namespace
}  // namespace quelt::device
