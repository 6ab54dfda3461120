/*
 * Records how far the launch has come and writes one boot-log line for each kind of progress.
 * Callers on different threads share one BootState, and its atomics decide which caller gets to
 * log, so no lock is held. The state change comes first and the log line second, so a reader may
 * see the new state before the line is in the file.
 */
#include "boot_guard/boot_state.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace quelt::boot_guard {

std::string_view boot_stage_name(std::uint8_t stage) {
  switch (stage) {
    case 1: return "tray ready";
    case 2: return "creating the webview window";
    case 3: return "webview window created";
    case 4: return "setup finished";
    default: return "setup started";
  }
}

// The stage starts at 0, so passing kSetupStarted logs nothing.
void advance_boot_stage(BootState& state, BootStage stage, const DataFolder& data) {
  const auto target = static_cast<std::uint8_t>(stage);
  std::uint8_t previous = state.stage.load();
  // A failed exchange, spurious ones included, reloads `previous`, so the loop retries against the
  // current stage. Going from 1 to 3 ends with `previous` at 1 and logs; if another thread stores
  // 4 meanwhile, `previous` becomes 4 and the call returns silently.
  while (previous < target && !state.stage.compare_exchange_weak(previous, target)) {
  }
  if (previous >= target) {
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      data.clock().steady_now() - state.started);
  std::string line = "startup: ";
  line.append(boot_stage_name(target));
  line.append(" after ");
  line.append(std::to_string(elapsed.count()));
  line.append("ms");
  data.append_boot_log(line);
}

void mark_script_ran(BootState& state, const DataFolder& data) {
  // exchange returns the old value, so exactly one caller sees false and logs.
  if (!state.script_ran.exchange(true)) {
    data.append_boot_log("webview executed startup script");
  }
}

void mark_painted(BootState& state, const DataFolder& data) {
  if (!state.painted.exchange(true)) {
    data.append_boot_log("webview presented its first frame");
    if (state.process_started) {
      const std::chrono::duration<double, std::milli> elapsed =
          data.clock().steady_now() - *state.process_started;
      // The fixed text takes 48 characters, which leaves 15 for the number before the terminator;
      // snprintf cuts off anything longer.
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(),
                    "startup: first frame after %.3fms from process start", elapsed.count());
      data.append_boot_log(line.data());
    }
  }
}

}  // namespace quelt::boot_guard
