#pragma once
// The tray on Linux: a StatusNotifier item through libayatana-appindicator3 with a GTK menu.
//
// A tray icon is only built when a StatusNotifier host is registered on the session bus:
// without one the icon would exist but show nowhere, and close-to-tray would hide the only
// window into an invisible tray. The indicator reads its images from files, so the images
// are written into a private folder. Main thread only.

#include <filesystem>
#include <string>

#include "platform/tray_host.hpp"
#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

// Whether a StatusNotifier host is registered on the session bus; an error when the bus or
// the watcher cannot be asked.
Status status_notifier_host_available();

class AppIndicatorTrayHost final : public TrayHost {
 public:
  // `icon_folder`: a private folder for the icon files (created when missing).
  explicit AppIndicatorTrayHost(std::filesystem::path icon_folder)
      : icon_folder_(std::move(icon_folder)) {}

  Result<std::shared_ptr<MenuEntry>> create_item(std::string_view id, std::string_view text,
                                                 bool enabled) override;
  Result<std::shared_ptr<MenuEntry>> create_submenu(
      std::string_view text, bool enabled,
      const std::vector<std::shared_ptr<MenuEntry>>& items) override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<MenuEntry>>& entries) override;
  Result<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec,
                                               std::shared_ptr<TrayMenu> menu) override;

 private:
  std::filesystem::path icon_folder_;
};

}  // namespace quelt::platform::linux_adapter
