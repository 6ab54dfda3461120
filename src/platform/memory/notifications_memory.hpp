#pragma once
// In-memory notifications: records what was shown and closed, with fault injection, and lets a
// test click a notification. Thread-safe: calls may come from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace quelt::platform::memory {

class MemoryNotifications final : public Notifications {
 public:
  struct Shown {
    std::uint32_t id = 0;
    NotificationRequest request;
    bool open = true;
  };

  bool server_available() override;
  Status show(const NotificationRequest& request) override;
  Status close_all(std::string_view identity) override;
  void set_activation_handler(std::function<void(std::string activation)> handler) override;

  // Clicks the notification with this id as the user would; false when it has no activation.
  bool click(std::uint32_t id);

  void set_available(bool available);
  // While set, show() and close_all() fail with this text; nullopt clears it.
  void fail_with(std::optional<std::string> text);
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::optional<std::string> failure_;
  std::vector<Shown> shown_;
  std::function<void(std::string)> handler_;
};

}  // namespace quelt::platform::memory
