#include "platform/linux/file_manager_linux.hpp"

#include <gio/gio.h>

#include "platform/linux/gobject_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr int kCallTimeoutMs = 10'000;

}  // namespace

Status DbusFileManager::show_item(const std::filesystem::path& file) {
  GError* raw_error = nullptr;
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, &raw_error));
  GErrorPtr uri_error(raw_error);
  if (!uri) {
    return fail(error_text(uri_error.get(), "the path cannot be written as a URI"),
                ErrorKind::kInvalidInput);
  }
  raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (!bus) {
    return fail(error_text(bus_error.get(), "no session bus"), ErrorKind::kUnavailable);
  }
  const gchar* uris[] = {uri.get(), nullptr};
  raw_error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error));
  GErrorPtr call_error(raw_error);
  if (!reply) {
    if (call_error) g_dbus_error_strip_remote_error(call_error.get());
    return fail(error_text(call_error.get(), "the file manager did not answer"),
                ErrorKind::kUnavailable);
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
