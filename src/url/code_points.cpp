/*
 * Turns UTF-8 into code points, repairing ill-formed input first so that the decoding loop needs
 * no checks.
 */
#include "url/code_points.hpp"

#include "util/utf8.hpp"

namespace quelt::url {

std::u32string decode_code_points(std::string_view bytes) {
  const std::string text = utf8::is_valid(bytes) ? std::string(bytes) : utf8::decode_lossy(bytes);
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and the result
    // is U+20AC.
    char32_t c = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace quelt::url
