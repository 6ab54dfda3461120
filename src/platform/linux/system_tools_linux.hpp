#pragma once
// The boot guard's system questions on Linux: the WebKitGTK version, and this profile's
// web-view helper processes (WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess) found
// in /proc. A helper belongs to this profile when it runs as this user and either descends
// from this process or carries the profile marker in its environment, which the helpers
// inherit from this process (so orphans of an earlier, stalled launch are found too).
// Callable from any thread; no toolkit calls.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_tools.hpp"

namespace quelt::platform::linux_adapter {

// Names the web view's data folder in the environment of this process and its helpers.
inline constexpr const char* kWebviewProfileVariable = "QUELT_MAIL_WEBVIEW_PROFILE";

// One process as /proc shows it.
struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  uid_t uid = 0;
  std::string exe_name;                  // file name of the executable
  std::vector<std::string> environment;  // "NAME=value"; empty when unreadable
};

// Every process under `proc_root` that can be read, with its parent, user and executable.
std::vector<ProcInfo> scan_processes(const std::filesystem::path& proc_root);
// The helpers of this profile among `processes`.
std::vector<pid_t> profile_helpers(const std::vector<ProcInfo>& processes,
                                   const std::string& profile_entry, pid_t self, uid_t uid);

class LinuxSystemTools final : public SystemTools {
 public:
  // Sets the profile marker in this process's environment: construct on the main thread before
  // any other thread or web view starts. `proc_root` is "/proc" outside tests.
  explicit LinuxSystemTools(std::filesystem::path web_data_dir,
                            std::filesystem::path proc_root = "/proc");

  std::optional<std::string> webview_runtime_version() override;
  std::optional<std::uint32_t> webview_processes(bool stop) override;
  // The helpers of this process would outlive it as orphans; they are stopped right away, as
  // this process ends immediately afterwards.
  Status schedule_webview_cleanup(std::uint32_t pid) override;

 private:
  std::string profile_entry_;
  std::filesystem::path proc_root_;
};

}  // namespace quelt::platform::linux_adapter
