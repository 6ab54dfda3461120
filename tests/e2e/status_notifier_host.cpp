// Test helper: a StatusNotifier watcher with a host registered, on the session bus, so that a
// program's tray icon has somewhere to go under Xvfb. Prints "ready" once it owns its name and
// "item <service> <pid>" for each item that registers (the pid of the registering process).
// Runs until it is killed.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Serves both as the bus name to own and as the interface name of the emitted signal; the XML
// below repeats it and has to agree.
constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so on_call sees just the two methods
// listed here, each with one string argument.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Items in order of registration, for as long as the helper runs. Entries are appended but not
// removed, and an item that registers twice is listed twice.
std::vector<std::string> items;

// Handed to the bus callbacks as user data. It lives on main's stack, which is valid because main
// stays in the loop while they can run.
struct Context {
  GDBusNodeInfo* info;
  GMainLoop* loop;
};

// Asks the bus itself which process is behind a connection, so the answer does not depend on what
// the item says. The call blocks the loop for up to 2,000 ms; without a reply the result is 0,
// which is then printed as the pid.
guint32 sender_pid(GDBusConnection* bus, const char* sender) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return pid;
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  // "&s" borrows the string from parameters instead of copying it, so it must not be freed and is
  // copied into a std::string before it is stored.
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An item may name itself by path only; then its bus name is the sender.
    std::string full = service[0] == '/' ? std::string(sender) + service : std::string(service);
    // From sender ":1.42" and service "/StatusNotifierItem" this stores
    // ":1.42/StatusNotifierItem"; a service given as a bus name is stored as it came.
    items.push_back(full);
    std::printf("item %s %u\n", full.c_str(), sender_pid(bus, sender));
    std::fflush(stdout);
    // Sent to every listener, as no destination is given. The item is already in the list by now,
    // so a listener that reads the property in response finds it.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", full.c_str()), nullptr);
  }
  // Both methods return nothing, but a reply is still due, or the caller would wait until its
  // timeout. Registering a host has no other effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GError**, gpointer) {
  // Reported as true from the start, so a program that checks for a host before showing its tray
  // icon goes ahead.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one readable property left in the XML is the list of items. The type given at init makes
  // an empty list valid too.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

// GDBus calls this once connected but before it requests the name, so the object already answers
// when a program first sees the name.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* context = static_cast<Context*>(data);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, context->info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}

// Runs once the name is owned. A script can wait for this line before starting the program under
// test.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

// Ends the loop when the name cannot be had or is taken away, since a helper without it would
// receive no registrations.
void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fputs("status_notifier_host: the name is taken\n", stderr);
  g_main_loop_quit(static_cast<Context*>(data)->loop);
}

}  // namespace

int main() {
  Context context{g_dbus_node_info_new_for_xml(kInterface, nullptr),
                  g_main_loop_new(nullptr, FALSE)};
  // The flags neither allow another owner to replace this one nor try to replace an existing
  // owner.
  g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost,
                 &context, nullptr);
  g_main_loop_run(context.loop);
  g_main_loop_unref(context.loop);
  g_dbus_node_info_unref(context.info);
  // The loop is left through on_lost alone, so getting here is a failure. The normal end is being
  // killed.
  return 1;
}
