#include "platform/linux/notifications_linux.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/dbus_application_linux.hpp"
#include "util/utf8.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10'000;
constexpr int kExitCallTimeoutMs = 1'000;
constexpr const char* kDefaultAction = "default";

using VariantPtr = GVariantPtr;

std::string bus_error_text(GError* error, const char* fallback) {
  if (error != nullptr) g_dbus_error_strip_remote_error(error);
  return error_text(error, fallback);
}

// Calls `method` on the notification server; fails with the bus's text.
Result<VariantPtr> call(GDBusConnection* bus, const char* method, GVariant* parameters,
                        const char* reply_type) {
  GError* raw_error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method, parameters,
                                  reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (reply == nullptr) {
    return fail(bus_error_text(error.get(), "the notification server did not answer"),
                ErrorKind::kUnavailable);
  }
  return VariantPtr(reply);
}

bool reads_markup(GDBusConnection* bus) {
  auto reply = call(bus, "GetCapabilities", nullptr, "(as)");
  if (!reply) return false;
  GVariantIter* raw_capabilities = nullptr;
  g_variant_get(reply->get(), "(as)", &raw_capabilities);
  const GVariantIterPtr capabilities(raw_capabilities);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities.get(), "&s", &capability)) {
    markup = markup || std::string_view(capability) == "body-markup";
  }
  return markup;
}

// Text for the bus, which takes UTF-8 only.
std::string bus_text(std::string_view text) { return utf8::decode_lossy(text); }

}  // namespace

DbusNotifications::DbusNotifications(std::string app_name,
                                     std::vector<std::string> entry_activating_servers)
    : app_name_(std::move(app_name)),
      entry_activating_servers_(std::move(entry_activating_servers)) {}

DbusNotifications::~DbusNotifications() {
  if (connection_ && subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
  }
}

Result<GDBusConnection*> DbusNotifications::bus() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!connection_) {
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (connection == nullptr) {
      return fail(bus_error_text(error.get(), "no session bus"), ErrorKind::kUnavailable);
    }
    connection_.reset(connection);
    // No thread here pushes a main context of its own: the signals reach the main loop.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection, kBusName, kInterface, nullptr, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &DbusNotifications::on_signal, this, nullptr);
  }
  return connection_.get();
}

bool DbusNotifications::server_available() {
  auto connection = bus();
  if (!connection) return false;
  GError* raw_error = nullptr;
  VariantPtr owned(g_dbus_connection_call_sync(
      *connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (owned) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner != FALSE) return true;
  }
  // Not running now, but started on demand by the bus.
  return bus_lists_activatable(*connection, kBusName, kCallTimeoutMs);
}

Status DbusNotifications::show(const NotificationRequest& request) {
  auto connection = bus();
  if (!connection) return fail(std::move(connection.error()));

  const std::string title = bus_text(request.title);
  std::string body = bus_text(request.body);
  if (reads_markup(*connection)) {
    GCharPtr escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
    body = escaped.get();
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (request.activation) {
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string identity = bus_text(request.identity);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity.c_str()));

  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0U, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  auto reply = call(*connection, "Notify", parameters, "(u)");
  if (!reply) return fail(std::move(reply.error()));
  guint32 id = 0;
  g_variant_get(reply->get(), "(u)", &id);

  std::lock_guard<std::mutex> hold(mutex_);
  shown_[id] = Shown{request.identity, request.activation};
  return {};
}

bool DbusNotifications::server_activates_entries() {
  if (entry_activating_servers_.empty() || !connection_) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), kBusName, kObjectPath, kInterface, "GetServerInformation", nullptr,
      G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kExitCallTimeoutMs, nullptr, nullptr));
  if (!reply) return false;
  const gchar* name = nullptr;
  g_variant_get_child(reply.get(), 0, "&s", &name);
  return name != nullptr &&
         std::find(entry_activating_servers_.begin(), entry_activating_servers_.end(), name) !=
             entry_activating_servers_.end();
}

void DbusNotifications::close_all_shown() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [id, shown] : shown_) ids.push_back(id);
    shown_.clear();
  }
  if (ids.empty() || !connection_) return;
  for (const auto id : ids) {
    GVariantPtr closed(
        g_dbus_connection_call_sync(connection_.get(), kBusName, kObjectPath, kInterface,
                                    "CloseNotification", g_variant_new("(u)", id), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kExitCallTimeoutMs, nullptr, nullptr));
  }
}

Status DbusNotifications::close_all(std::string_view identity) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = shown_.begin(); it != shown_.end();) {
      if (it->second.identity == identity) {
        ids.push_back(it->first);
        it = shown_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (ids.empty()) return {};
  auto connection = bus();
  if (!connection) return fail(std::move(connection.error()));
  Status outcome;
  for (const auto id : ids) {
    auto closed = call(*connection, "CloseNotification", g_variant_new("(u)", id), nullptr);
    if (!closed && outcome) outcome = fail(std::move(closed.error()));
  }
  return outcome;
}

void DbusNotifications::set_activation_handler(std::function<void(std::string)> handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handler_ = std::move(handler);
}

void DbusNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant* parameters,
                                  gpointer self) noexcept {
  try {
    static_cast<DbusNotifications*>(self)->handle_signal(signal, parameters);
  } catch (...) {
    // A failed click must not take the event loop down.
  }
}

void DbusNotifications::handle_signal(const gchar* signal, GVariant* parameters) {
  const std::string_view name(signal != nullptr ? signal : "");
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::string_view(action) != kDefaultAction) return;
    std::optional<std::string> activation;
    std::function<void(std::string)> handler;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = shown_.find(id);
      if (found == shown_.end()) return;
      activation = found->second.activation;
      handler = handler_;
    }
    if (activation && handler) handler(std::move(*activation));
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard<std::mutex> hold(mutex_);
    shown_.erase(id);
  }
}

}  // namespace quelt::platform::linux_adapter
