#pragma once
// Strict base64 in the two variants the program uses:
// - URL-safe alphabet ("-", "_") without padding: byte strings of the device commands and the
//   device's public keys;
// - standard alphabet ("+", "/") with canonical "=" padding: response bodies of the HTTPS
//   bridge and the compiled-in key pins.
//
// Decoding is strict: nothing is trimmed or skipped (white space is an invalid symbol), padding
// must be absent or exactly canonical as the variant says, and the bits of the last symbol that
// carry no data must be zero. So every byte string has exactly one accepted text. Failure texts
// (kind kInvalidInput), checked in this order:
//   "Invalid symbol <byte in decimal>, offset <zero-based position>."   (first foreign byte; an
//        "=" that is not part of the final run of "=" counts as foreign)
//   "Invalid padding"                 (URL-safe: any "="; standard: not the canonical count)
//   "Invalid input length: <length>"  (a number of symbols that no encoding has: 4k + 1)
//   "Invalid last symbol 0x<hex> ('<symbol>') at offset <position>, decoded as 0b<8 bits>."
//        (the last symbol has non-zero bits that carry no data)
// For the standard variant a text of 4k + 1 symbols is reported as "Invalid padding" when "="
// follow them, since no count of "=" can complete it.
//
// Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::base64 {

std::string encode_url_safe_unpadded(std::span<const std::uint8_t> bytes);
std::string encode_standard_padded(std::span<const std::uint8_t> bytes);

// The standard padded encoding of bytes that arrive in pieces, appended to `out` as they come:
// once finish() has run, what was appended equals encode_standard_padded of all the pieces
// together. Holds at most two bytes between pieces.
class StandardPaddedStreamEncoder {
 public:
  explicit StandardPaddedStreamEncoder(std::string& out) : out_(out) {}
  void append(std::span<const std::uint8_t> piece);
  // Writes the last partial group with its padding; call once, after the last piece.
  void finish();

 private:
  std::string& out_;
  std::array<std::uint8_t, 3> carry_{};
  std::size_t carried_ = 0;
};

Result<std::vector<std::uint8_t>> decode_url_safe_unpadded(std::string_view text);
// The same decoding into a wiped buffer, for texts that carry secrets.
Result<SecretBytes> decode_url_safe_unpadded_secret(std::string_view text);

Result<std::vector<std::uint8_t>> decode_standard_padded(std::string_view text);

}  // namespace quelt::base64
