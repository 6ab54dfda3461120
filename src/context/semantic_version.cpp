/*
 * Parses version text by cutting it from the back: first the build part, then the pre-release
 * part, and what remains must be three numbers. The helpers work on views into the caller's text,
 * and the parts that are kept are copied into the result. Every rejection returns the same message
 * with the whole input.
 */
#include "context/semantic_version.hpp"

#include <limits>
#include <optional>
#include <vector>

namespace quelt::context {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Nothing for empty text, a non-digit, a leading zero or a value beyond 64 bits; a lone "0"
// passes.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps: after 1844674407370955161 a digit 5
    // still fits, a 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// Keeps empty parts, so n separators give n + 1 parts and empty text gives one. Thus "1..2" and a
// bare trailing "-" are caught later.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// "rc.01" fails as a pre-release but passes as a build part.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (auto part : split(text, '.')) {
    if (part.empty()) {
      return false;
    }
    for (char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) {
        return false;
      }
    }
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 &&
        part.front() == '0') {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const std::string original(text);
  SemanticVersion version;
  // The plus goes first because a build part may contain "-": "1.0.0+a-b" has the build "a-b" and
  // no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
    if (!valid_identifiers(version.build, false)) {
      return fail("invalid version: " + original);
    }
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (!valid_identifiers(version.pre_release, true)) {
      return fail("invalid version: " + original);
    }
  }
  const auto core = split(text, '.');
  if (core.size() != 3) {
    return fail("invalid version: " + original);
  }
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) {
    return fail("invalid version: " + original);
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace quelt::context
