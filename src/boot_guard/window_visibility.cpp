/*
 * Keeps the last reported state of each window under one mutex, so a reader on another thread sees
 * a whole entry, never a half-written one.
 */
#include "boot_guard/window_visibility.hpp"

namespace quelt::boot_guard {

void WindowVisibility::update(std::string_view label, bool visible, bool minimized,
                              std::string_view title) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Creates the entry on a label's first report and overwrites it later, so no separate
  // registration is needed.
  auto& entry = windows_[std::string(label)];
  entry.visible = visible;
  entry.minimized = minimized;
  entry.title = std::string(title);
}

void WindowVisibility::forget(std::string_view label) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Forgetting an unknown label does nothing.
  if (auto found = windows_.find(label); found != windows_.end()) {
    windows_.erase(found);
  }
}

bool WindowVisibility::has_visible_window_titled(std::string_view title) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [label, entry] : windows_) {
    if (entry.visible && !entry.minimized && entry.title == title) {
      return true;
    }
  }
  return false;
}

}  // namespace quelt::boot_guard
