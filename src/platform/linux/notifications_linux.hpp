#pragma once
// Desktop notifications through the session bus's notification server
// (org.freedesktop.Notifications), spoken over GDBus, which is safe from any thread.
//
// show(), close_all() and server_available() block on the bus (up to a few seconds) and are
// called from the blocking pool.

// Whether a notification outlives the program is the server's business: most servers report
// a click only to the process that showed the notification (ActionInvoked), so once that
// process has gone a click does nothing. Only a server known to start the notification's
// desktop entry instead may keep them; the program closes them at exit everywhere else. The body is
// markup-escaped when the server reads markup, so every text shows as written. A notification with
// an activation gets the default action; the server's ActionInvoked and NotificationClosed signals
// arrive on the main loop (the global default main context), where the activation handler runs.

#include <gio/gio.h>
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/notifications.hpp"

namespace quelt::platform::linux_adapter {

class DbusNotifications final : public Notifications {
 public:
  // `app_name`: the name servers show as the source of the notifications.
  // `entry_activating_servers`: the names (as GetServerInformation gives them) of servers known
  // to start a notification's desktop entry when it is clicked after its sender has gone.
  explicit DbusNotifications(std::string app_name,
                             std::vector<std::string> entry_activating_servers = {});
  // Main thread, after the event loop has ended: stops listening to the server.
  ~DbusNotifications() override;
  DbusNotifications(const DbusNotifications&) = delete;
  DbusNotifications& operator=(const DbusNotifications&) = delete;

  bool server_available() override;
  Status show(const NotificationRequest& request) override;
  Status close_all(std::string_view identity) override;
  void set_activation_handler(std::function<void(std::string activation)> handler) override;
  // At exit: whether the server running now names itself as one of the entry-activating
  // servers. False without a bus or an answer within a second.
  bool server_activates_entries();
  // At exit, where nothing could act on a click any more: closes every notification this
  // process showed that is still open. Waits on the server for at most a second per
  // notification.
  void close_all_shown();

 private:
  struct Shown {
    std::string identity;
    std::optional<std::string> activation;
  };

  // The session bus, connected and listened to on first use.
  Result<GDBusConnection*> bus();
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self) noexcept;
  void handle_signal(const gchar* signal, GVariant* parameters);

  const std::string app_name_;
  const std::vector<std::string> entry_activating_servers_;
  std::mutex mutex_;
  GObjectPtr<GDBusConnection> connection_;
  guint subscription_ = 0;
  std::map<std::uint32_t, Shown> shown_;
  std::function<void(std::string)> handler_;
};

}  // namespace quelt::platform::linux_adapter
