#pragma once
// Clock port: wall time, monotonic time and sleeping, so that time-driven code (boot log,
// watchdog) runs on a virtual clock in tests. Callable from any thread.

#include <chrono>

namespace quelt::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

}  // namespace quelt::platform
