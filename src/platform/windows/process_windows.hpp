#pragma once
// This process on Windows. Arguments come from the command line as the system split it
// (CommandLineToArgvW); arguments and environment values are carried as the port's bytes:
// UTF-16 as UTF-8 with an unpaired surrogate kept (path_bytes), so nothing is lost and such a
// value is not valid text. The executable's path is GetModuleFileNameW's, verbatim prefix and
// all: callers decide what to make of "\\?\". Any thread; environment changes on the main
// thread before other threads start.

#include "platform/process_env.hpp"

namespace quelt::platform::windows {

class WindowsProcess final : public ProcessEnv {
 public:
  // The arguments are read once, here.
  WindowsProcess();

  std::vector<OsString> args() override { return args_; }
  std::optional<OsString> env_var(const std::string& name) override;
  void remove_env_var(const std::string& name) override;
  std::uint32_t current_pid() override;
  // Fails with the system error text ("... (os error N)") when the system cannot tell.
  Result<std::filesystem::path> executable_path() override;

 private:
  std::vector<OsString> args_;
};

}  // namespace quelt::platform::windows
