#pragma once
// Semantic versions ("1.4.85", "2.0.0-rc.1+build.5"), parsed strictly.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none

  // Fails for anything but MAJOR.MINOR.PATCH with optional "-pre" and "+build" parts
  // (numbers without leading zeros, identifiers of [0-9A-Za-z-], none empty).
  static Result<SemanticVersion> parse(std::string_view text);

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

}  // namespace quelt::context
