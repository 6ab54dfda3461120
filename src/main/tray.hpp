#pragma once
// The tray icon and its menu: construction at setup, the menu and icon handlers, and PNG
// decoding of the tray and badge images. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/shell_behaviour.hpp"
#include "platform/tray_host.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace quelt::app {

inline constexpr std::string_view kTrayId = "quelt-mail";
inline constexpr std::string_view kTrayTooltip = "Quelt Mail";

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Decodes a PNG into 8-bit RGBA; fails with the decoder's text.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> png);

// Builds the menu (show, the "If the window is blank" submenu with its three recovery items,
// quit) and the tray icon, storing the icon in TrayState and the six handles in TrayMenuState.
// Answers whether the icon was built; a tray the desktop cannot show is logged ("tray icon is
// unavailable: ...") and answers false. An image that does not decode or a menu part that
// cannot be created is an error.
Result<bool> build_tray(const shell::AppHandle& app, ShellBehaviour& behaviour);

// The tray menu's handler, by item id: show, quit, and the three recovery items, each of which
// leaves its markers and restarts the program. Unknown ids do nothing.
void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id,
                        ShellBehaviour& behaviour);

// The tray icon's handler: a released left click shows the main window; everything else is
// ignored.
void on_tray_icon_event(const shell::AppHandle& app, const platform::TrayIconEvent& event);

}  // namespace quelt::app
