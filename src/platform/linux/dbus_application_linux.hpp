#pragma once
// The program as its desktop entry's application on the session bus (org.freedesktop.Application
// under the entry's name), so that the desktop can activate the entry with links: when the
// program is not running the bus starts it through the service file the deep-link
// registration installs beside the entry, and the call then reaches the new instance.
//
// Activate is a launch without arguments, Open a launch with the URIs as its arguments; both
// are handed on like a later launch of the program. Actions are not offered.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {

// The file the session bus starts `identifier` from, in $XDG_DATA_HOME/dbus-1/services; empty
// when `executable` cannot be written into its Exec line (a single quote, a control character,
// not absolute).
std::string bus_service_file(const std::string& identifier, const std::string& executable);

// Whether the bus lists `name` among the names it starts on demand; false when it does not
// answer within `timeout_ms`.
bool bus_lists_activatable(GDBusConnection* bus, const std::string& name, int timeout_ms);

// Whether the session bus can start `identifier` on demand. When it cannot and `reload` is set,
// the bus is asked to read its configuration and service files again (as after installing a
// service file) and asked once more. Waits on the bus for at most about a second.
bool bus_can_activate(const std::string& identifier, bool reload);

// The object path of an application: the identifier with dots as slashes.
std::string application_object_path(const std::string& identifier);

class DbusApplication {
 public:
  // The URIs (none for Activate) and the activation token the desktop passed (empty if none).
  using Launch = std::function<void(std::vector<std::string> uris, std::string activation_token)>;

  DbusApplication(std::string identifier, Launch launch);
  // Main thread: gives the name up and withdraws the object.
  ~DbusApplication();
  DbusApplication(const DbusApplication&) = delete;
  DbusApplication& operator=(const DbusApplication&) = delete;

  // Main thread, once: exports the interface and takes the name; calls then arrive on the main
  // loop. Without a session bus nothing happens.
  void start();

 private:
  static void on_method_call(GDBusConnection* connection, const gchar* sender,
                             const gchar* path, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self) noexcept;

  std::string identifier_;
  Launch launch_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  guint name_ = 0;
};

}  // namespace quelt::platform::linux_adapter
