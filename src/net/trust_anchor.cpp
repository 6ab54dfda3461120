/*
 * Puts a tag and the shortest definite length that fits in front of raw contents, making them a
 * complete DER element.
 */
#include "net/trust_anchor.hpp"

#include <cstdlib>

namespace quelt::net {

std::vector<std::uint8_t> der_element(std::uint8_t tag, std::span<const std::uint8_t> contents) {
  const std::size_t n = contents.size();
  if (n > 0xFFFF) {
    std::abort();  // no key info or name comes anywhere near this
  }
  std::vector<std::uint8_t> out;
  // Four is the longest header: the tag, 0x82 and two length bytes.
  out.reserve(n + 4);
  out.push_back(tag);
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    // For example, 300 bytes (0x012C) get the length 82 01 2C.
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8U));
    out.push_back(static_cast<std::uint8_t>(n & 0xFFU));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

std::vector<std::uint8_t> der_sequence(std::span<const std::uint8_t> contents) {
  return der_element(0x30, contents);
}

}  // namespace quelt::net
