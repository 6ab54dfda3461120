#pragma once
// The unread count on the program's launcher entry: the com.canonical.Unity.LauncherEntry
// "Update" signal on the session bus, which docks and panels that show counts listen to.
// Main thread only.

#include <string>

#include "platform/tray_host.hpp"

namespace quelt::platform::linux_adapter {

// The launcher entry's count for the desktop entry `desktop_id` ("com.queltmail.desk.desktop").
class LauncherEntryBadge final : public TaskbarBadge {
 public:
  explicit LauncherEntryBadge(std::string desktop_id)
      : app_uri_("application://" + std::move(desktop_id)) {}
  Status set_overlay(Window& window, std::uint32_t count,
                     std::span<const std::uint8_t> png) override;
  Status clear_overlay(Window& window) override;

 private:
  Status send(std::uint32_t count, bool visible);
  std::string app_uri_;
};

}  // namespace quelt::platform::linux_adapter
