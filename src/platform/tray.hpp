#pragma once
// Handles of a built tray icon and its menu entries. Main thread; every request answers at once
// and may fail with the shell's text.

#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.hpp"

namespace quelt::platform {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_visible(bool visible) = 0;
  virtual Status set_tooltip(std::string_view tooltip) = 0;
  // Replaces the icon's image with an RGBA PNG.
  virtual Status set_image(std::span<const std::uint8_t> png) = 0;
};

// A menu item or submenu whose text can be changed after it was built.
class MenuEntry {
 public:
  virtual ~MenuEntry() = default;
  virtual Status set_text(std::string_view text) = 0;
};

// A built tray menu; it lives as long as the tray icon that shows it.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
};

}  // namespace quelt::platform
