#pragma once
// A snapshot of which of the program's windows are visible, for threads that must not ask the
// toolkit. The main thread records every window's state as the shell reports it; the boot
// watchdog reads it from its own thread. Each call holds a small lock for a copy or a compare.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quelt::boot_guard {

class WindowVisibility {
 public:
  // Main thread: the window labelled `label` is now in this state.
  void update(std::string_view label, bool visible, bool minimized, std::string_view title);
  // Main thread: the window is gone.
  void forget(std::string_view label);
  // Any thread: some window of this process is visible, not minimised and titled exactly
  // `title` (byte for byte, case-sensitive).
  bool has_visible_window_titled(std::string_view title) const;

 private:
  struct Entry {
    bool visible = false;
    bool minimized = false;
    std::string title;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> windows_;
};

}  // namespace quelt::boot_guard
