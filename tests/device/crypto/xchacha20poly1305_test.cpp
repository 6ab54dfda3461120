/*
 * Runs the Wycheproof XChaCha20-Poly1305 vectors through the device's open and seal functions.
 * Each vector of a usable size is opened first, and the outcome must match the vector's verdict; a
 * valid one is then sealed again and must give the same bytes. Vectors with other key or nonce
 * sizes are only checked to be marked invalid.
 */
#include "device/crypto/xchacha20poly1305.hpp"

#include <gtest/gtest.h>

#include "support/wycheproof.hpp"

namespace quelt::device {
namespace {

using testing::describe;
using testing::from_hex;

TEST(XChaCha20Poly1305, PassesWycheproof) {
  QUELT_LOAD_WYCHEPROOF_OR_SKIP(suite, "xchacha20_poly1305_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      const auto key = from_hex(test.at("key"));
      const auto nonce = from_hex(test.at("iv"));
      const auto aad = from_hex(test.at("aad"));
      const auto message = from_hex(test.at("msg"));
      auto sealed = from_hex(test.at("ct"));
      const auto tag = from_hex(test.at("tag"));
      // The vectors keep ciphertext and tag apart, while the opener takes one buffer with the tag
      // last.
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      const bool valid = test.at("result") == "valid";

      // Keys and nonces of other sizes cannot be expressed through this interface.
      if (key.size() != kXChaChaKeySize || nonce.size() != kXChaChaNonceSize) {
        EXPECT_FALSE(valid) << describe(test);
        continue;
      }
      const std::span<const std::uint8_t, 32> key_span(key.data(), 32);
      const std::span<const std::uint8_t, 24> nonce_span(nonce.data(), 24);

      const auto opened = xchacha20poly1305_decrypt(key_span, nonce_span, aad, sealed);
      EXPECT_EQ(opened.has_value(), valid) << describe(test);
      if (valid) {
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->equals(message)) << describe(test);
        std::vector<std::uint8_t> encrypted(message.size() + kXChaChaTagSize);
        ASSERT_TRUE(
            xchacha20poly1305_encrypt_into(encrypted, key_span, nonce_span, aad, message));
        EXPECT_EQ(encrypted, sealed) << describe(test);
      }
      ++checked;
    }
  }
  // Skipped vectors are not counted, so a suite that loads but is mostly skipped still fails here.
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace quelt::device
