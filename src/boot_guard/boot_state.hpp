#pragma once
// How far the current launch has come. Lock-free: the watchdog polls it while the main thread
// and the boot-progress commands write it.

#include <atomic>
#include <chrono>
#include <cstdint>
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
  explicit BootState(std::chrono::steady_clock::time_point launch) : started(launch) {}

  const std::chrono::steady_clock::time_point started;
  std::atomic<bool> script_ran{false};
  std::atomic<bool> painted{false};
  std::atomic<std::uint8_t> stage{0};
};

// Raises the stage when `stage` is higher and logs "startup: <name> after <ms>ms".
void advance_boot_stage(BootState& state, BootStage stage, const DataFolder& data);
// Set the flag; the first time, log "webview executed startup script" / "webview presented
// its first frame".
void mark_script_ran(BootState& state, const DataFolder& data);
void mark_painted(BootState& state, const DataFolder& data);

}  // namespace quelt::boot_guard
