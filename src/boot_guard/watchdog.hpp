#pragma once
// The boot watchdog: a background thread that judges the current launch from BootState and
// the window-visibility snapshot, and recovers a launch whose web view never paints.
//
// It never calls the toolkit: windows are judged from WindowVisibility, which the main thread
// keeps current, and dialogs go through the Dialogs port. It stands down once a start-up
// failure has been reported (that dialog belongs to the main thread's failing start-up).

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "boot_guard/boot_state.hpp"
#include "boot_guard/recovery.hpp"
#include "boot_guard/window_visibility.hpp"
#include "platform/clock.hpp"

namespace quelt::boot_guard {

inline constexpr std::chrono::milliseconds kWatchdogPeriod{500};
// The stall path starts when the whole seconds of stalled time exceed this.
inline constexpr std::chrono::seconds kStallThreshold{24};
// The watchdog ends when the whole seconds since it began exceed this.
inline constexpr std::chrono::seconds kStandDownLimit{599};
// The main window's title, by which it is found among the visible windows.
inline constexpr std::string_view kMainWindowTitle = "Quelt Mail";

// What the watchdog needs of the running application, and all it may touch: the application
// implements it, so the boot guard depends on no layer above it. Any thread.
class WatchedApp {
 public:
  virtual ~WatchedApp() = default;
  virtual platform::Clock& watch_clock() = 0;
  // The launch's BootState; nothing when start-up registered none.
  virtual BootState* watched_boot_state() = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};
using WatchedAppHandle = std::shared_ptr<WatchedApp>;

// The watchdog's thread and what it holds: the application handle lives here, not on the
// thread, so that the application is never released on the watchdog thread.
class BootWatchdog {
 public:
  BootWatchdog() = default;
  BootWatchdog(const BootWatchdog&) = delete;
  BootWatchdog& operator=(const BootWatchdog&) = delete;
  // Stops and joins the thread (at most one check period, or a dialog that the ended main loop
  // never picks up).
  ~BootWatchdog();

  // Starts the watchdog on a new thread; returns at once. Once per process. A thread that
  // cannot be started leaves a diagnostic warning and the launch goes on unwatched.
  void spawn(const WatchedAppHandle& app, Recovery& recovery, const WindowVisibility& visibility);

 private:
  WatchedAppHandle app_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The thread body. Returns when the launch was judged healthy, the watchdog stood down, or the
// stall path ended without ending the process; also, silently, once `stop` is set (the
// program is ending). The recovery paths may end the process.
void run_boot_watchdog(const WatchedAppHandle& app, Recovery& recovery,
                       const WindowVisibility& visibility, const std::atomic<bool>* stop = nullptr);

}  // namespace quelt::boot_guard
