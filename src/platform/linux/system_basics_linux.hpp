#pragma once
// The small ports that need no toolkit: clock, known folders, this process, threads.

#include <vector>

#include "platform/clock.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_env.hpp"
#include "platform/threads.hpp"

namespace quelt::platform::linux_adapter {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// XDG folders: data ($XDG_DATA_HOME), config ($XDG_CONFIG_HOME) and the user's Downloads.
class XdgFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override;
  std::optional<std::filesystem::path> roaming_app_data() override;
  std::optional<std::filesystem::path> downloads() override;
};

class LinuxProcess final : public ProcessEnv {
 public:
  LinuxProcess(int argc, char** argv);
  std::vector<OsString> args() override { return args_; }
  std::optional<OsString> env_var(const std::string& name) override;
  void remove_env_var(const std::string& name) override;
  std::uint32_t current_pid() override;
  // Where the executable is now: when it was replaced while this process runs (a package
  // upgrade renames the new file over the old), the kernel's " (deleted)" mark is dropped and
  // the path names the new file.
  Result<std::filesystem::path> executable_path() override;

 private:
  std::vector<OsString> args_;
};

class PosixThreads final : public Threads {
 public:
  Status run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;
};

}  // namespace quelt::platform::linux_adapter
