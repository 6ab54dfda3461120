#pragma once
// Desktop notifications: showing one, closing the ones this process showed, and hearing that
// the user clicked one.
//
// server_available(), show() and close_all() may block on the notification server: callable
// from any thread, kept off the main thread by their callers. Failures carry the system's
// text. The activation handler runs on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::platform {

struct NotificationRequest {
  // The application identity the notification is shown under.
  std::string identity;
  // Plain text: the backend shows both exactly as written, markup characters included.
  std::string title;
  std::string body;
  // When given, a click on the notification hands this text to the activation handler.
  std::optional<std::string> activation;
};

class Notifications {
 public:
  virtual ~Notifications() = default;

  // True when a notification server runs, or can be started on demand. Never fails: an
  // unreachable session counts as no server.
  virtual bool server_available() = 0;
  virtual Status show(const NotificationRequest& request) = 0;
  // Closes every notification this process showed under `identity` that is still open.
  // Notifications of earlier runs are not known and stay.
  virtual Status close_all(std::string_view identity) = 0;
  // Receives the activation text of a clicked notification. Set once, before the first show().
  virtual void set_activation_handler(std::function<void(std::string activation)> handler) = 0;
};

}  // namespace quelt::platform
