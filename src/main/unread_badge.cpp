#include "main/unread_badge.hpp"

#include <algorithm>

#include "main/shell_states.hpp"
#include "main/tray.hpp"
#include "main/tray_images.hpp"

namespace quelt::app {

Status apply_unread_badge(shell::App& app, platform::Window& window, std::uint32_t count,
                          ShellBehaviour& behaviour) {
  const bool unread = count != 0;
  bool& flag = behaviour.unread_flag();
  if (unread != flag) {
    const auto png = unread ? icons::unread_tray_png() : icons::tray_png();
    if (decode_png(png)) {
      if (auto* state = app.state<TrayState>()) {
        if (auto locked = state->icon.lock()) {
          if (const auto& icon = **locked; icon && icon->set_image(png)) {
            flag = unread;
          }
        }
      }
    }
  }

  auto& badge = behaviour.ports().badge;
  if (count == 0) {
    return badge.clear_overlay(window);
  }
  const auto number = std::min<std::uint32_t>(count, 100);
  const auto png = icons::badge_png(number);
  if (auto decoded = decode_png(png); !decoded) {
    return fail(std::move(decoded.error()));
  }
  return badge.set_overlay(window, count, png);
}

}  // namespace quelt::app
