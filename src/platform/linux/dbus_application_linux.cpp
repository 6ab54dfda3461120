/*
 * Makes the program launchable over the session bus and tells whether the bus can start it.
 * start() connects, exports the org.freedesktop.Application object and then claims the bus name;
 * incoming Activate and Open calls are turned into a list of URIs plus a focus token and passed to
 * the launch callback. The free functions build the service file text and ask the bus which names
 * it can activate, treating a failed call as a no.
 */
#include "platform/linux/dbus_application_linux.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quelt::platform::linux_adapter {
namespace {

// Applies to each call: bus_can_activate makes up to three (list, reload, list again), so these
// waits can add up to 1500 ms.
constexpr int kBusTimeoutMs = 500;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// The token the launcher hands on for focus ("activation-token", or the older
// "desktop-startup-id").
std::string activation_token(GVariant* platform_data) {
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* token = nullptr;
    // "&s" borrows the text from platform_data; the return copies it into a std::string, so it
    // outlives the variant.
    if (g_variant_lookup(platform_data, key, "&s", &token) != FALSE && token != nullptr) {
      return token;
    }
  }
  return {};
}

}  // namespace

bool bus_lists_activatable(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, nullptr, nullptr));
  if (!reply) return false;
  GVariantIter* raw = nullptr;
  g_variant_get(reply.get(), "(as)", &raw);
  const GVariantIterPtr names(raw);
  const gchar* listed = nullptr;
  bool found = false;
  while (g_variant_iter_next(names.get(), "&s", &listed)) {
    found = found || name == listed;
  }
  return found;
}

std::string bus_service_file(const std::string& identifier, const std::string& executable) {
  // An empty result means the path cannot be written: it is relative, holds a single quote or
  // control character, or is not UTF-8.
  const bool writable =
      executable.starts_with('/') && std::none_of(executable.begin(), executable.end(), [](char c) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // count as control characters.
        return c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
  if (!writable || g_utf8_validate(executable.data(), static_cast<gssize>(executable.size()),
                                   nullptr) == FALSE) {
    return {};
  }
  // The bus splits Exec as a shell would; within single quotes every character stands as is.
  return "[D-BUS Service]\nName=" + identifier + "\nExec='" + executable + "'\n";
}

bool bus_can_activate(const std::string& identifier, bool reload) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  if (bus_lists_activatable(bus.get(), identifier, kBusTimeoutMs)) return true;
  if (!reload) return false;
  // The name may belong to a service file the bus has not read yet, so it rereads its
  // configuration before the second look.
  GVariantPtr reloaded(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
  return reloaded && bus_lists_activatable(bus.get(), identifier, kBusTimeoutMs);
}

std::string application_object_path(const std::string& identifier) {
  // Object paths allow no dots or hyphens: "org.example.my-app" becomes "/org/example/my_app".
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

DbusApplication::DbusApplication(std::string identifier, Launch launch)
    : identifier_(std::move(identifier)), launch_(std::move(launch)) {}

DbusApplication::~DbusApplication() {
  // The reverse of start(): the name goes first, then the object, whose registration holds a raw
  // pointer to this instance.
  if (name_ != 0) g_bus_unown_name(name_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void DbusApplication::start() {
  // A failed connection leaves this empty, so a later start() tries again; once connected, further
  // calls do nothing.
  if (connection_) return;
  connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!connection_) return;
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&DbusApplication::on_method_call, nullptr, nullptr, {}};
  // The object first: the bus hands a waiting activation over as soon as the name is taken.
  registration_ = g_dbus_connection_register_object(
      connection_.get(), application_object_path(identifier_).c_str(), node->interfaces[0],
      &vtable, this, nullptr, nullptr);
  if (registration_ == 0) return;
  // If another process owns the name, this one does not wait in line for it. With no callbacks
  // given, the outcome is not reported here.
  name_ = g_bus_own_name_on_connection(connection_.get(), identifier_.c_str(),
                                       G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr,
                                       nullptr, nullptr);
}

void DbusApplication::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer self) noexcept {
  try {
    auto& app = *static_cast<DbusApplication*>(self);
    const std::string_view name(method != nullptr ? method : "");
    if (name == "Activate") {
      GVariantPtr platform_data(g_variant_get_child_value(parameters, 0));
      app.launch_({}, activation_token(platform_data.get()));
    } else if (name == "Open") {
      GVariantIter* raw = nullptr;
      GVariant* raw_data = nullptr;
      // Yields a new iterator and a new reference to the platform data; the two smart pointers
      // below release them, even if launch_ throws.
      g_variant_get(parameters, "(as@a{sv})", &raw, &raw_data);
      const GVariantIterPtr uris_iter(raw);
      const GVariantPtr platform_data(raw_data);
      std::vector<std::string> uris;
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris_iter.get(), "&s", &uri)) uris.emplace_back(uri);
      app.launch_(std::move(uris), activation_token(platform_data.get()));
    } else {
      // ActivateAction is declared in the interface but ends here, with an error reply and without
      // calling launch_.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "this application offers no actions");
      return;
    }
    // Sent only after launch_ has returned, so an exception from it reaches the caller as the
    // Failed error instead.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } catch (...) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "the launch could not be handed on");
  }
}

}  // namespace quelt::platform::linux_adapter
