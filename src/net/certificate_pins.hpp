#pragma once
// Key pins: parsing the compiled-in texts and comparing digests without early exit.
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::net {

using PinDigest = std::array<std::uint8_t, 32>;

// One pin text: strict standard base64 with canonical "=" padding decoding to exactly 32 bytes.
// Failures: "pin decode: " and the decoder's description; "pin must be 32 bytes".
Result<PinDigest> parse_certificate_pin(std::string_view text);

// parse_certificate_pin over `texts` in order; the first failure is the answer.
Result<std::vector<PinDigest>> collect_certificate_pins(std::span<const std::string_view> texts);

// Whether `digest` equals one of `pins`. Each pin is compared over all 32 bytes without a
// branch on the data (the per-byte equality bits and their AND pass through an optimisation
// barrier); the walk stops after the first pin that is equal.
bool pins_contain_digest(std::span<const PinDigest> pins, std::span<const std::uint8_t, 32> digest);

// SHA-256 of `der`.
PinDigest sha256_digest(std::span<const std::uint8_t> der);

}  // namespace quelt::net
