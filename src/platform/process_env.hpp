#pragma once
// This process: its arguments, environment, id and executable. Callable from any thread,
// except that environment changes must happen on the main thread before other threads start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform {

// A raw platform string: bytes as the system handed them over, not necessarily UTF-8.
using OsString = std::string;

class ProcessEnv {
 public:
  virtual ~ProcessEnv() = default;
  // The full argument list, program name first.
  virtual std::vector<OsString> args() = 0;
  virtual std::optional<OsString> env_var(const std::string& name) = 0;
  virtual void remove_env_var(const std::string& name) = 0;
  virtual std::uint32_t current_pid() = 0;
  // The running executable's full path; fails with the system's text when it cannot be asked.
  virtual Result<std::filesystem::path> executable_path() = 0;
};

}  // namespace quelt::platform
