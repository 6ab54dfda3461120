#pragma once
// How far the current launch has come. Lock-free: the watchdog polls it while the main thread
// and the boot-progress commands write it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "boot_guard/data_folder.hpp"

namespace quelt::boot_guard {

enum class BootStage : std::uint8_t {
  kSetupStarted = 0,
  kTrayReady = 1,
  kCreatingWindow = 2,
  kWindowCreated = 3,
  kSetupFinished = 4,
};

// The name the boot log and the watchdog print; numbers above 4 print as stage 0.
std::string_view boot_stage_name(std::uint8_t stage);

struct BootState {
  explicit BootState(std::chrono::steady_clock::time_point launch,
                     std::optional<std::chrono::steady_clock::time_point> process_start = {})
      : started(launch), process_started(process_start) {}

  const std::chrono::steady_clock::time_point started;
  // When the process's own code began to run, where the platform knows it: the first frame is
  // then also logged with its time from there, for the start-up benchmark.
  const std::optional<std::chrono::steady_clock::time_point> process_started;
  std::atomic<bool> script_ran{false};
  std::atomic<bool> painted{false};
  std::atomic<std::uint8_t> stage{0};
};

// Raises the stage when `stage` is higher and logs "startup: <name> after <ms>ms".
void advance_boot_stage(BootState& state, BootStage stage, const DataFolder& data);
// Set the flag; the first time, log "webview executed startup script" / "webview presented
// its first frame". With a known process start, the first paint adds
// "startup: first frame after <ms with three decimals>ms from process start".
void mark_script_ran(BootState& state, const DataFolder& data);
void mark_painted(BootState& state, const DataFolder& data);

}  // namespace quelt::boot_guard
