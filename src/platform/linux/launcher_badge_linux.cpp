#include "platform/linux/launcher_badge_linux.hpp"

#include <gio/gio.h>

#include "platform/linux/gobject_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {

Status LauncherEntryBadge::send(std::uint32_t count, bool visible) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) {
    return fail("the session bus is unavailable: " + error_text(error.get(), "unknown error"),
                ErrorKind::kUnavailable);
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(visible ? TRUE : FALSE));
  raw_error = nullptr;
  const gboolean sent = g_dbus_connection_emit_signal(
      bus.get(), nullptr, "/com/queltmail/desk/LauncherEntry", "com.canonical.Unity.LauncherEntry",
      "Update", g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), &raw_error);
  error.reset(raw_error);
  if (sent == FALSE) {
    return fail("the launcher count could not be sent: " + error_text(error.get(), "unknown error"),
                ErrorKind::kUnavailable);
  }
  return {};
}

Status LauncherEntryBadge::set_overlay(Window& /*window*/, std::uint32_t count,
                                       std::span<const std::uint8_t> /*png*/) {
  // The launcher draws the number itself; the badge image has no place here.
  return send(count, true);
}

Status LauncherEntryBadge::clear_overlay(Window& /*window*/) { return send(0, false); }

}  // namespace quelt::platform::linux_adapter
