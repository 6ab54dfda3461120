/*
 * Turns the code points of a URL host into its kind and serialised text. parse_host picks the
 * path: a leading bracket means IPv6, an opaque host is only checked and percent-encoded, and
 * anything else is percent-decoded, converted to ASCII and then read as IPv4 if its last label is
 * a number. The address parsers reduce their input to numbers and write those out again, so
 * different spellings of one address end as the same text.
 */
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "url/idna.hpp"
#include "url/percent_encode.hpp"
#include "util/utf8.hpp"

namespace quelt::url {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Numbers above this are all "too large" alike; saturating keeps long digit runs harmless.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40U;

// One dotted part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // Octal needs a second character, so "0" alone is decimal zero, while "0x" with nothing after it
  // yields 0 in hex.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
      return std::nullopt;
    }
    // With value at most 2^40, the largest step is 2^40 * 16 + 15, far inside 64 bits, so the
    // product cannot wrap before it is clamped.
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kSaturated) {
      value = kSaturated;
    }
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the last label (ignoring one trailing dot) is a number, which makes the whole
// domain an IPv4 address or a failure.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit text counts as a number even when it cannot be parsed: "08" is bad octal, so "a.08"
  // goes to parse_ipv4 and fails instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return fail(std::string(kInvalidIpv4));
  }
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) {
      return fail(std::string(kInvalidIpv4));
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return fail(std::string(kInvalidIpv4));
    }
  }
  // The last part fills all the bytes the earlier ones leave: with two parts the limit is 2^24,
  // with four it is 256. So "127.1" gives 1 + (127 << 24), written as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8U * (5U - numbers.size()));
  if (numbers.back() >= limit) {
    return fail(std::string(kInvalidIpv4));
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8U * (3U - i));
  }
  return Host{HostKind::kIpv4,
              fmt::format("{}.{}.{}.{}", (address >> 24U) & 0xFFU, (address >> 16U) & 0xFFU,
                          (address >> 8U) & 0xFFU, address & 0xFFU)};
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  // Starting at 1 with a strict comparison below means a lone zero is never shortened and the
  // first of two equal runs wins; best_start 8 stands for no run, as the output loop never reaches
  // it.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && pieces[end] == 0) {
      ++end;
    }
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // Pieces 1,0,0,0,0,0,0,2 give "1:", then ":", then "2", which makes [1::2].
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) {
      out.push_back(':');
    }
  }
  out.push_back(']');
  return out;
}

// Fills eight 16-bit pieces from left to right; compress remembers the piece index just after a
// "::", and the pieces read after it are moved to the end once their number is known.
Result<Host> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFFU; };
  constexpr char32_t kEof = 0xFFFFFFFFU;
  const auto failed = [] { return fail(std::string(kInvalidIpv6)); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') {
      return failed();
    }
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // Keeps the writes to pieces in range, as a ninth piece would index past the array.
    if (piece_index == 8) {
      return failed();
    }
    if (at(pointer) == ':') {
      if (compress) {
        return failed();
      }
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(at(pointer)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) {
        return failed();
      }
      // The digits were read as hex, so step back and read them again as decimal.
      pointer -= length;
      if (piece_index > 6) {
        return failed();
      }
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failed();
          }
        }
        if (!is_ascii_digit(at(pointer))) {
          return failed();
        }
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failed();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return failed();
          }
          ++pointer;
        }
        // Two decimal numbers share a piece: 1.2 becomes 1 * 256 + 2, or 0x0102.
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100U + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return failed();
      }
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon must be followed by something: "1:" fails, while in "1::" the second colon
      // is handled at the top of the loop.
      if (at(pointer) == kEof) {
        return failed();
      }
    } else if (at(pointer) != kEof) {
      return failed();
    }
    pieces[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the right end, last one first, leaving zeros in the gap. For
    // "::1", compress is 1 and piece_index 2, so one swap exchanges pieces[7] and pieces[1].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failed();
  }
  return Host{HostKind::kIpv6, serialise_ipv6(pieces)};
}

// Nothing is percent-decoded here: "%41" stays as it is, because "%" is neither forbidden nor
// encoded by this set.
Result<Host> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) {
      return fail(std::string(kInvalidDomainCharacter));
    }
    append_encoded(out, c, EncodeSet::kC0Control);
  }
  return Host{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, std::move(out)};
}

}  // namespace

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<Host> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return fail(std::string(kInvalidIpv6));
    }
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  std::string utf8;
  for (char32_t c : input) {
    append_utf8(utf8, c);
  }
  // Decoding comes before the domain checks, so an escaped character is judged like a plain one:
  // "%41" becomes "a" and "%2F" is refused as a slash.
  const std::string domain = utf8::decode_lossy(percent_decode(utf8));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    return fail(std::move(ascii.error()));
  }
  // Tested on the ASCII form, so digits that IDNA maps to ASCII, such as full-width ones, are
  // recognised as an address too.
  if (ends_in_a_number(*ascii)) {
    return parse_ipv4(*ascii);
  }
  return Host{HostKind::kDomain, std::move(*ascii)};
}

}  // namespace quelt::url
