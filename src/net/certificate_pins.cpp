#include "net/certificate_pins.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "util/base64.hpp"

namespace quelt::net {
namespace {

// Hides the value from the optimiser, so that it cannot turn the comparison into an early exit.
inline std::uint8_t barrier(std::uint8_t value) {
  __asm__ volatile("" : "+r"(value));
  return value;
}

// 1 when a == b, 0 otherwise, computed without a branch.
inline std::uint8_t equal_bit(std::uint8_t a, std::uint8_t b) {
  const unsigned diff = static_cast<unsigned>(a ^ b);          // 0 only when equal
  return static_cast<std::uint8_t>(((diff - 1U) >> 8U) & 1U);  // borrow into bit 8 iff diff == 0
}

}  // namespace

Result<PinDigest> parse_certificate_pin(std::string_view text) {
  auto bytes = base64::decode_standard_padded(text);
  if (!bytes) {
    return fail("pin decode: " + bytes.error().text, ErrorKind::kInternal);
  }
  if (bytes->size() != 32) {
    return fail("pin must be 32 bytes", ErrorKind::kInternal);
  }
  PinDigest pin{};
  std::copy(bytes->begin(), bytes->end(), pin.begin());
  return pin;
}

Result<std::vector<PinDigest>> collect_certificate_pins(std::span<const std::string_view> texts) {
  std::vector<PinDigest> pins;
  pins.reserve(texts.size());
  for (const std::string_view text : texts) {
    auto pin = parse_certificate_pin(text);
    if (!pin) {
      return fail(std::move(pin.error()));
    }
    pins.push_back(*pin);
  }
  return pins;
}

bool pins_contain_digest(std::span<const PinDigest> pins,
                         std::span<const std::uint8_t, 32> digest) {
  for (const PinDigest& pin : pins) {
    std::uint8_t all = 1;
    for (std::size_t i = 0; i < pin.size(); ++i) {
      const std::uint8_t bit = barrier(equal_bit(pin[i], digest[i]));
      all = barrier(static_cast<std::uint8_t>(all & bit));
    }
    if (all == 1) {
      return true;
    }
  }
  return false;
}

PinDigest sha256_digest(std::span<const std::uint8_t> der) {
  PinDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();  // SHA-256 of the default provider is always there
  }
  return digest;
}

}  // namespace quelt::net
