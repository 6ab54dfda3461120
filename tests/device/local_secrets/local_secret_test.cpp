#include "device/local_secrets/local_secret.hpp"

#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

std::string b64(const std::string& bytes) {
  return base64::encode_url_safe_unpadded(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

class LocalSecretTest : public testing::DeviceFixture {
 protected:
  std::string seal(const std::string& value_b64) {
    auto sealed = device_seal_local_secret(device_, main_, SecretString(value_b64));
    return sealed ? *sealed : "error: " + sealed.error().text;
  }
  std::string open(const std::string& sealed_b64) {
    auto value = device_open_local_secret(device_, main_, sealed_b64);
    if (!value) return "error: " + value.error().text;
    if (!*value) return "<null>";
    return std::string((*value)->view());
  }
  // A record of `size` bytes sealed under the device's key with `header`.
  std::string record_with(const RecordHeader& header, std::size_t plain_size) {
    auto key = load_or_create_wrap_key(device_);
    EXPECT_TRUE(key);
    const std::vector<std::uint8_t> plain(plain_size, 7);
    auto sealed = seal_record(random_, key->bytes(), header, plain);
    EXPECT_TRUE(sealed);
    return base64::encode_url_safe_unpadded(*sealed);
  }

  platform::memory::MemoryWindow main_{"main"};
};

TEST_F(LocalSecretTest, SealThenOpenGivesTheSameValue) {
  for (const std::string& value :
       {std::string(1, '\0'), std::string("local secret"), std::string(4096, '\xff')}) {
    const std::string sealed = seal(b64(value));
    ASSERT_FALSE(sealed.starts_with("error")) << sealed;
    EXPECT_EQ(base64::decode_url_safe_unpadded(sealed).value().size(), value.size() + 48);
    EXPECT_EQ(sealed.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(open(sealed), b64(value));
  }
  // Two seals of one value differ (fresh nonce) and both open.
  const std::string first = seal("AQID");
  const std::string second = seal("AQID");
  EXPECT_NE(first, second);
  EXPECT_EQ(open(second), "AQID");
  EXPECT_EQ(store_.size(), 1U);  // one wrap key, nothing else kept
  EXPECT_TRUE(listing().empty());
}

TEST_F(LocalSecretTest, SealRefusesBadValues) {
  struct Case {
    std::string value_b64;
    const char* text;
  };
  const Case cases[] = {
      {"", "invalid local secret"},
      {b64(std::string(4097, 'a')), "invalid local secret"},
      {"AQID=", "Invalid padding"},
      {"AQ+D", "Invalid symbol 43, offset 2."},
      {"AQ/D", "Invalid symbol 47, offset 2."},
      {"A", "Invalid input length: 1"},
      {"AQ D", "Invalid symbol 32, offset 2."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seal(c.value_b64), std::string("error: ") + c.text) << c.value_b64;
  }
  // The key is made before the length is checked, as the value decodes.
  EXPECT_TRUE(store_.contains(testing::kService, kWrapKeyUser));
}

TEST_F(LocalSecretTest, AnEmptyValueStillCreatesTheWrapKey) {
  EXPECT_EQ(seal(""), "error: invalid local secret");
  EXPECT_TRUE(store_.contains(testing::kService, kWrapKeyUser));
}

TEST_F(LocalSecretTest, OpenWithoutAWrapKeyIsNullForAnyDecodableText) {
  for (const std::string& text :
       {std::string(""), std::string("AQID"), b64(std::string(5000, 'x'))}) {
    EXPECT_EQ(open(text), "<null>") << text.size();
  }
  EXPECT_EQ(open("AQID="), "error: Invalid padding");
  EXPECT_EQ(store_.size(), 0U);  // opening never creates a key
}

TEST_F(LocalSecretTest, OpenRefusesWhatIsNotThisDevicesLocalSecret) {
  ASSERT_TRUE(load_or_create_wrap_key(device_));
  struct Case {
    std::string sealed_b64;
    const char* text;
  };
  const Case cases[] = {
      {record_with(kLocalSecretRecordHeader, 4097), "invalid local secret"},  // 4,145 bytes
      {b64(std::string(47, 'x')), "aead open: bad header"},
      {record_with(kAuthTokenRecordHeader, 10), "aead open: bad header"},
      {record_with(kPassphraseRecordHeader, 4096), "aead open: bad header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.sealed_b64), std::string("error: ") + c.text);
  }
  // The largest record passes the size check; a changed byte fails to open.
  const std::string largest = record_with(kLocalSecretRecordHeader, 4096);
  EXPECT_EQ(open(largest), b64(std::string(4096, '\x07')));
  auto bytes = base64::decode_url_safe_unpadded(largest).value();
  bytes[40] ^= 1;
  EXPECT_EQ(open(base64::encode_url_safe_unpadded(bytes)), "error: aead open: Error");
}

TEST_F(LocalSecretTest, ANewWrapKeyCannotOpenOldSecrets) {
  const std::string sealed = seal("AQID");
  ASSERT_TRUE(delete_keychain_entry(device_, kWrapKeyUser));
  EXPECT_EQ(open(sealed), "<null>");
  ASSERT_TRUE(load_or_create_wrap_key(device_));
  EXPECT_EQ(open(sealed), "error: aead open: Error");
}

TEST_F(LocalSecretTest, ALockedStoreIsAFailureNeverANewKey) {
  const std::string sealed = seal("AQID");
  store_.locked = true;
  EXPECT_TRUE(open(sealed).starts_with("error: keychain_unavailable: "));
  EXPECT_TRUE(seal("AQID").starts_with("error: keychain_unavailable: "));
  store_.locked = false;
  EXPECT_EQ(open(sealed), "AQID");
}

TEST_F(LocalSecretTest, ARefusedCallerTouchesNothing) {
  platform::memory::MemoryWindow other("about");
  platform::memory::MemoryWindow foreign("main");
  foreign.url = "quelt-app://elsewhere/";
  for (auto* window : {&other, &foreign}) {
    const std::string expected =
        window == &other ? std::string(kNotInThisWindow) : std::string(kNotOnThisPage);
    EXPECT_EQ(device_seal_local_secret(device_, *window, SecretString("AQID")).error().text,
              expected);
    EXPECT_EQ(device_open_local_secret(device_, *window, "=").error().text, expected);
  }
  EXPECT_TRUE(store_.calls().empty());
}

}  // namespace
}  // namespace quelt::device
