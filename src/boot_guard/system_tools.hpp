#pragma once
// The boot guard's questions to the system about the web-view engine, and the tool-based way
// of answering them: hidden "reg" and "powershell" runs whose output is parsed here.
//
// Callable from any thread; blocking (each tool run is bounded by kToolTimeLimit).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"
#include "platform/system_tools.hpp"

namespace quelt::boot_guard {

inline constexpr std::chrono::seconds kToolTimeLimit{15};
inline constexpr std::chrono::milliseconds kToolPollPeriod{100};
inline constexpr std::string_view kVersionNotDetected = "not detected";

// The web-view runtime's version, or "not detected".
std::string read_webview2_runtime_version(platform::SystemTools& tools);
// The number of this profile's web-view processes (stopping them when `stop`), or nothing.
std::optional<std::uint32_t> stop_leftover_webview_processes(platform::SystemTools& tools,
                                                             bool stop);

// The script's UTF-16 code units, little-endian, in standard Base64 with padding. The script
// must be UTF-8 (an ill-formed sequence is taken as U+FFFD).
std::string encode_powershell_command(std::string_view script);
// The clean-up script: finds the web-view processes whose command line names
// "\<identifier>\EBWebView", stops them when `stop`, and prints how many it found.
std::string webview_cleanup_script(std::string_view identifier, bool stop);
// The version in the output of a "reg query ... /v pv": the last white-space separated piece
// when it begins with an ASCII digit.
std::optional<std::string> version_from_reg_output(std::string_view output);
// A trimmed unsigned 32-bit decimal count, one leading "+" allowed.
std::optional<std::uint32_t> parse_process_count(std::string_view output);

// System tools answered by running "reg" and "powershell" hidden, under the time limit.
class ToolSystemTools final : public platform::SystemTools {
 public:
  struct Tools {
    std::filesystem::path reg;
    std::filesystem::path powershell;
  };
  ToolSystemTools(platform::Processes& processes, Tools tools, std::string identifier,
                  std::chrono::milliseconds limit = kToolTimeLimit)
      : processes_(processes),
        tools_(std::move(tools)),
        identifier_(std::move(identifier)),
        limit_(limit) {}

  std::optional<std::string> webview_runtime_version() override;
  std::optional<std::uint32_t> webview_processes(bool stop) override;
  // Starts a hidden PowerShell that waits up to 15 s for `pid` and then stops the helpers.
  Status schedule_webview_cleanup(std::uint32_t pid) override;

 private:
  platform::Processes& processes_;
  Tools tools_;
  std::string identifier_;
  std::chrono::milliseconds limit_;
};

}  // namespace quelt::boot_guard
