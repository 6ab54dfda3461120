#pragma once
// The mark that tells other programs a file came from the internet, kept with the file itself
// (an alternate data stream on Windows, an extended attribute on Linux). Symbolic links are
// never followed. Callable from any thread.

#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.hpp"

namespace quelt::platform {

class ZoneMark {
 public:
  virtual ~ZoneMark() = default;
  // True when the file carries a mark already; false when it has none or it cannot be read.
  virtual bool has_mark(const std::filesystem::path& file) = 0;
  // Gives the file exactly `content` as its mark, replacing any. Fails with the system's text
  // (a file system without such marks, denied access).
  virtual Status write_mark(const std::filesystem::path& file,
                            std::span<const std::uint8_t> content) = 0;
};

}  // namespace quelt::platform
