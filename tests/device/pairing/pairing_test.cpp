#include "device/pairing/pairing.hpp"

#include "device/identity/store/identity_store.hpp"
#include "device/pairing/machine_name.hpp"
#include "device/storage/device_fixture.hpp"
#include "platform/memory/computer_name_memory.hpp"

namespace quelt::device {
namespace {

TEST(MachineNameTest, CandidatesAreCleanedAndTheFirstNonEmptyOneWins) {
  const std::string seventy(70, 'a');
  const std::string sixty_three(63, 'b');
  // "é" is two bytes but one character.
  const std::string accented = std::string(60, 'c') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + "dd";
  struct Case {
    std::vector<std::string> candidates;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"work\tstation  one two"}, "work station one two"},
      {{"  padded\r\n"}, "padded"},
      {{seventy}, std::string(64, 'a')},
      {{sixty_three + " more"}, sixty_three},
      {{accented}, std::string(60, 'c') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {{std::string("a\x01\x7F"
                    "b"),
        "second"},
       "a b"},
      {{"\x01\x02  \x1F", "second"}, "second"},
      {{"\xC2\x85\xC2\x9F", "second"}, "second"},  // C1 controls
      {{"\xFF\xFEinvalid", "second"}, "second"},
      {{"\xE3\x80\x80ideographic\xE3\x80\x80space\xE2\x80\xA8"}, "ideographic space"},
      {{"\x01", " "}, "Quelt Mail desktop"},
      {{}, "Quelt Mail desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_display_name(c.candidates), c.expected) << c.expected;
  }
  EXPECT_EQ(sanitize_device_name("a\tb\x7F"
                                 "c"),
            "a b c");
}

class PairingTest : public testing::DeviceFixture {
 protected:
  Status set_id(const std::string& id) { return device_set_id(device_, main_, id); }
  platform::memory::MemoryComputerName computer_{{"my\thost", "static"}};
  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(PairingTest, PublicKeysAreCreatedOnceAndKeepTheirForm) {
  auto first = device_get_pubkeys(device_, computer_);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->device_id);
  EXPECT_EQ(first->machine_name, "my host");
  EXPECT_EQ(first->ed25519_pk.size(), 43U);
  EXPECT_EQ(first->x25519_pk.size(), 43U);
  EXPECT_EQ(first->mlkem_pk.size(), 1579U);
  for (const auto* key : {&first->ed25519_pk, &first->x25519_pk, &first->mlkem_pk}) {
    EXPECT_EQ(key->find_first_of("=+/"), std::string::npos);
  }
  auto second = device_get_pubkeys(device_, computer_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ed25519_pk, first->ed25519_pk);
  EXPECT_EQ(second->x25519_pk, first->x25519_pk);
  EXPECT_EQ(second->mlkem_pk, first->mlkem_pk);
}

TEST_F(PairingTest, AFailureToPrepareTheKeysIsLoggedAndPassedOn) {
  store_.locked = true;
  auto keys = device_get_pubkeys(device_, computer_);
  ASSERT_FALSE(keys);
  // A fresh device asks the store for an older copy of its identity first; a store that
  // cannot answer carries the code the page shows its locked-keys screen by.
  const std::string text =
      "keychain_unavailable: the system keychain could not be read, so this device's keys "
      "cannot be unlocked: Couldn't access platform secure storage: the keyring is locked. Your "
      "existing keys were left untouched. Unlock the system keychain and try again.";
  EXPECT_EQ(keys.error().text, text);
  EXPECT_NE(read("boot.log").find(" device keys could not be prepared: " + text + "\n"),
            std::string::npos);
  EXPECT_FALSE(exists("device_identity.bin"));
}

TEST_F(PairingTest, TheDeviceIdIsStoredOnlyInAnExistingIdentity) {
  EXPECT_EQ(set_id("67e55044-10b1-426f-9247-bb680e5fe0c8").error().text, "no device identity");
  EXPECT_FALSE(exists("device_identity.bin"));
  ASSERT_TRUE(device_get_pubkeys(device_, computer_));
  const std::string keys_before = device_get_pubkeys(device_, computer_)->ed25519_pk;

  // Every accepted form stores the same id; each call rewrites the file.
  for (const char* form :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    const std::string before = read("device_identity.bin");
    ASSERT_TRUE(set_id(form)) << form;
    EXPECT_NE(read("device_identity.bin"), before);
    auto keys = device_get_pubkeys(device_, computer_);
    EXPECT_EQ(keys->device_id, "67e55044-10b1-426f-9247-bb680e5fe0c8") << form;
    EXPECT_EQ(keys->ed25519_pk, keys_before);
  }
  ASSERT_TRUE(set_id("00000000-0000-0000-0000-000000000001"));
  EXPECT_EQ(device_get_pubkeys(device_, computer_)->device_id,
            "00000000-0000-0000-0000-000000000001");

  const std::string before = read("device_identity.bin");
  EXPECT_EQ(set_id("67e55044-10b1-426f-9247-bb680e5fe0c8 ").error().text,
            "invalid character: expected [0-9a-fA-F-], found ` ` at 37");
  EXPECT_EQ(set_id("67e5504410b1-426f-9247-bb68-0e5fe0c8").error().text,
            "invalid group length in group 1: expected 8, found 12");
  EXPECT_EQ(read("device_identity.bin"), before);
}

TEST_F(PairingTest, SettingTheIdIsGuardedAndWorksWithKeysThatCannotBeUsed) {
  ASSERT_TRUE(device_get_pubkeys(device_, computer_));
  const std::string before = read("device_identity.bin");
  platform::memory::MemoryWindow other("settings");
  EXPECT_EQ(device_set_id(device_, other, "not even a uuid").error().text,
            "command not available in this window");
  main_.url = "https://example.invalid/";
  EXPECT_EQ(set_id("67e55044-10b1-426f-9247-bb680e5fe0c8").error().text,
            "command not available on this page");
  EXPECT_EQ(read("device_identity.bin"), before);

  // An identity whose ML-KEM key has the wrong length still takes an id.
  main_.url = "quelt-app://localhost/#/settings";
  auto record = load_device_identity(device_).value().value();
  record.mlkem_sk_bytes.resize(2399);
  ASSERT_TRUE(save_device_identity(device_, record));
  ASSERT_TRUE(set_id("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  EXPECT_TRUE(load_device_identity(device_).value()->device_id);
}

}  // namespace
}  // namespace quelt::device
