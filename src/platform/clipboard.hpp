#pragma once
// The system clipboard. Main thread.

#include <string_view>

#include "util/result.hpp"

namespace quelt::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with `text` (UTF-8).
  virtual Status write_text(std::string_view text) = 0;
};

}  // namespace quelt::platform
