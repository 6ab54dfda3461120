#pragma once
// Building the tray icon with its menu, and the unread count on the window's taskbar entry.
// Main thread only; handlers run on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::platform {

// An event of the tray icon itself (not of its menu).
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  enum class ButtonState { kUp, kDown };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  ButtonState state = ButtonState::kUp;
  double x = 0;
  double y = 0;
  std::string tray_id;
};

struct TrayIconSpec {
  std::string id;
  // The icon's image as an RGBA PNG; empty means "no image".
  std::vector<std::uint8_t> png;
  std::string tooltip;
  // The menu's item ids reach `on_menu`.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent& event)> on_icon;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // A plain menu item with an id, a text and an enabled state.
  virtual Result<std::shared_ptr<MenuEntry>> create_item(std::string_view id, std::string_view text,
                                                         bool enabled) = 0;
  // A submenu holding `items` (created by create_item), in order.
  virtual Result<std::shared_ptr<MenuEntry>> create_submenu(
      std::string_view text, bool enabled,
      const std::vector<std::shared_ptr<MenuEntry>>& items) = 0;
  // The tray menu holding `entries` (items and submenus), in order.
  virtual Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<MenuEntry>>& entries) = 0;
  // Puts the icon with `menu` into the desktop's tray. Fails when the desktop has no tray that
  // would show it.
  virtual Result<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec,
                                                       std::shared_ptr<TrayMenu> menu) = 0;
};

// The unread count on the window's entry in the taskbar or launcher.
class TaskbarBadge {
 public:
  virtual ~TaskbarBadge() = default;
  // Shows `count` (1 or more) with its badge image, an RGBA PNG; fails with the shell's text.
  virtual Status set_overlay(Window& window, std::uint32_t count,
                             std::span<const std::uint8_t> png) = 0;
  virtual Status clear_overlay(Window& window) = 0;
};

}  // namespace quelt::platform
