/*
 * Checks the size limits and error texts of CredentialEntry against an in-memory store. Lengths
 * are measured in UTF-16 code units, so utf16_length is tested first and the limit cases then use
 * characters of one and two units. User and target are checked when an entry is made, comment and
 * secret when a password is set; the store's own answers are passed on to the caller.
 */
#include "device/storage/credential_entry.hpp"

#include <gtest/gtest.h>

#include "platform/memory/credential_store_memory.hpp"

namespace quelt::device {
namespace {

TEST(Utf16Length, CountsCodeUnits) {
  EXPECT_EQ(utf16_length(""), 0U);
  EXPECT_EQ(utf16_length("abc"), 3U);
  EXPECT_EQ(utf16_length("é"), 1U);  // two UTF-8 bytes
  EXPECT_EQ(utf16_length("€"), 1U);  // three
  EXPECT_EQ(utf16_length("🔑"), 2U);  // four: a surrogate pair
}

// The limits hold the same way on every platform because they are checked before the store.
TEST(CredentialEntry, FieldsOverTheirLimitsAreRefusedBeforeTheStore) {
  platform::memory::MemoryCredentialStore store;
  EXPECT_TRUE(CredentialEntry::make(store, "s", std::string(513, 'u')));
  EXPECT_EQ(CredentialEntry::make(store, "s", std::string(514, 'u')).error().text,
            "Attribute 'user' is longer than platform limit of 513 chars");
  // The target is counted from both names plus one more character: 32,765 + 1 + 1 is exactly
  // 32,767 and fits, while one more in the service name makes 32,768.
  EXPECT_TRUE(CredentialEntry::make(store, std::string(32'767 - 2, 's'), "u"));
  EXPECT_EQ(CredentialEntry::make(store, std::string(32'767 - 1, 's'), "u").error().text,
            "Attribute 'target' is longer than platform limit of 32767 chars");

  const auto entry = CredentialEntry::make(store, "s", "u").value();
  EXPECT_EQ(entry.set_password(SecretString("v"), std::string(257, 'c')).error().text,
            "Attribute 'comment' is longer than platform limit of 256 chars");
  const std::string too_long =
      "Attribute 'password encoded as UTF-16' is longer than platform "
      "limit of 2560 chars";
  // The 2560 is reached at two bytes per code unit, so 1280 units are the most that fit. 1280 of
  // the accented letter are 1280 units, and 640 keys at two units each are also 1280; one further
  // "a" makes 1281 units, or 2562 bytes.
  const struct {
    std::string text;
    bool fits;
  } secrets[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "é";
         return s;
       }(),
       true},
      {[] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += "🔑";
         return s;
       }(),
       true},
      {[] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += "🔑";
         return s + "a";
       }(),
       false},
  };
  for (const auto& secret : secrets) {
    auto written = entry.set_password(SecretString(secret.text), "comment");
    if (secret.fits) {
      EXPECT_TRUE(written) << secret.text.size();
    } else {
      ASSERT_FALSE(written) << secret.text.size();
      EXPECT_EQ(written.error().text, too_long);
    }
  }
  // Only the fitting writes reached the store.
  EXPECT_EQ(store.calls().size(), 3U);
}

TEST(CredentialEntry, TheStoresAnswersPassThrough) {
  platform::memory::MemoryCredentialStore store;
  const auto entry = CredentialEntry::make(store, "s", "u").value();
  EXPECT_FALSE(entry.get_password().value());
  EXPECT_TRUE(entry.delete_credential());  // missing is no error
  ASSERT_TRUE(entry.set_password(SecretString("v"), "comment"));
  EXPECT_EQ(store.label_for_testing("s", "u"), "comment");
  EXPECT_TRUE(entry.get_password().value()->equals("v"));
  // Locked after the entry was made, so the entry has to ask the store anew. Deleting now fails,
  // whereas deleting a missing credential succeeded above.
  store.locked = true;
  EXPECT_EQ(entry.get_password().error().text,
            "Couldn't access platform secure storage: the keyring is locked");
  EXPECT_EQ(entry.delete_credential().error().text,
            "Couldn't access platform secure storage: the keyring is locked");
}

}  // namespace
}  // namespace quelt::device
