#include "main/tray.hpp"

#include <png.h>

#include <memory>

#include "main/shell_states.hpp"
#include "main/tray_images.hpp"
#include "main/window_events.hpp"
#include "util/diagnostics.hpp"

namespace quelt::app {
namespace {

struct PngImageOwner {
  png_image image{};
  ~PngImageOwner() { png_image_free(&image); }
};

}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> png) {
  PngImageOwner owner;
  owner.image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&owner.image, png.data(), png.size()) == 0) {
    return fail(std::string("could not decode image: ") + owner.image.message,
                ErrorKind::kInvalidInput);
  }
  owner.image.format = PNG_FORMAT_RGBA;
  DecodedImage decoded;
  decoded.width = owner.image.width;
  decoded.height = owner.image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(owner.image));
  if (png_image_finish_read(&owner.image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
    return fail(std::string("could not decode image: ") + owner.image.message,
                ErrorKind::kInvalidInput);
  }
  return decoded;
}

Result<bool> build_tray(const shell::AppHandle& app, ShellBehaviour& behaviour) {
  const auto tray_png = icons::tray_png();
  if (auto decoded = decode_png(tray_png); !decoded) {
    return fail(std::move(decoded.error()));
  }
  auto& host = behaviour.ports().tray;
  const auto& data = app->data();

  auto show = host.create_item("show", "Show Quelt Mail", true);
  if (!show) return fail(std::move(show.error()));
  auto quit = host.create_item("quit", "Quit", true);
  if (!quit) return fail(std::move(quit.error()));
  auto compat_on = host.create_item("compat_on", "Restart in compatibility mode",
                                    !data.marker_exists(boot_guard::kMarkerCompatMode));
  if (!compat_on) return fail(std::move(compat_on.error()));
  auto compat_off = host.create_item("compat_off", "Restart with hardware acceleration",
                                     data.marker_exists(boot_guard::kMarkerCompatMode));
  if (!compat_off) return fail(std::move(compat_off.error()));
  auto display_reset = host.create_item("display_reset", "Reset display cache and restart", true);
  if (!display_reset) return fail(std::move(display_reset.error()));
  auto troubleshooting = host.create_submenu("If the window is blank", true,
                                             {*compat_on, *compat_off, *display_reset});
  if (!troubleshooting) return fail(std::move(troubleshooting.error()));
  auto menu = host.create_menu({*show, *troubleshooting, *quit});
  if (!menu) return fail(std::move(menu.error()));

  // The handlers hold the application weakly: the tray lives inside the application's states.
  std::weak_ptr<shell::App> weak = app;
  platform::TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.png.assign(tray_png.begin(), tray_png.end());
  spec.tooltip = std::string(kTrayTooltip);
  spec.on_menu = [weak, &behaviour](const std::string& id) {
    if (auto strong = weak.lock()) on_tray_menu_event(strong, id, behaviour);
  };
  spec.on_icon = [weak](const platform::TrayIconEvent& event) {
    if (auto strong = weak.lock()) on_tray_icon_event(strong, event);
  };

  bool built = false;
  auto icon = host.build_icon(std::move(spec), *menu);
  if (!icon) {
    diagnostics::warn("tray icon is unavailable", icon.error().text);
    data.append_boot_log("tray icon is unavailable: " + icon.error().text);
  } else if (auto* state = app->state<TrayState>()) {
    if (auto locked = state->icon.lock()) {
      **locked = std::move(*icon);
      built = true;
    }
    // A poisoned slot drops the new icon, which leaves the tray with it.
  }

  if (auto* state = app->state<TrayMenuState>()) {
    if (auto locked = state->items.lock()) {
      **locked =
          TrayMenuItems{*show, *quit, *troubleshooting, *compat_on, *compat_off, *display_reset};
    }
  }
  return built;
}

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id,
                        ShellBehaviour& behaviour) {
  auto& recovery = behaviour.recovery();
  if (item_id == "show") {
    show_main_window(*app);
  } else if (item_id == "quit") {
    app->exit(0);
  } else if (item_id == "compat_on") {
    recovery.enable_compat_mode();
    recovery.restart_application();
  } else if (item_id == "compat_off") {
    recovery.disable_compat_mode();
    recovery.restart_application();
  } else if (item_id == "display_reset") {
    recovery.request_display_reset();
    recovery.restart_application();
  }
}

void on_tray_icon_event(const shell::AppHandle& app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  if (event.kind == Event::Kind::kClick && event.button == Event::Button::kLeft &&
      event.state == Event::ButtonState::kUp) {
    show_main_window(*app);
  }
}

}  // namespace quelt::app
