#pragma once
// Window-state fake: records each save with its flags; can be made to fail.

#include <optional>
#include <string>
#include <vector>

#include "platform/window_state.hpp"

namespace quelt::platform::memory {

class MemoryWindowState final : public WindowState {
 public:
  Status save(std::uint32_t flags) override {
    saves.push_back(flags);
    if (fail_with) {
      return fail(*fail_with, ErrorKind::kIo);
    }
    return {};
  }

  std::optional<std::string> fail_with;
  std::vector<std::uint32_t> saves;
};

}  // namespace quelt::platform::memory
