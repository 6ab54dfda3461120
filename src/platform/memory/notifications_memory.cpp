/*
 * Keeps shown notifications in a list under one mutex, so a test can inspect them, make calls
 * fail, or click one. Entries are marked closed rather than removed, which lets click pass the
 * stored activation of an open entry to the handler.
 */
#include "platform/memory/notifications_memory.hpp"

namespace quelt::platform::memory {

bool MemoryNotifications::server_available() {
  std::lock_guard<std::mutex> hold(mutex_);
  return available_;
}

Status MemoryNotifications::show(const NotificationRequest& request) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return fail(*failure_, ErrorKind::kUnavailable);
  // Ids start at 1 and stay unique because entries are never removed: with two stored, the next
  // gets 3.
  shown_.push_back(Shown{static_cast<std::uint32_t>(shown_.size() + 1), request, true});
  return {};
}

Status MemoryNotifications::close_all(std::string_view identity) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return fail(*failure_, ErrorKind::kUnavailable);
  for (auto& entry : shown_) {
    if (entry.request.identity == identity) entry.open = false;
  }
  return {};
}

void MemoryNotifications::set_activation_handler(std::function<void(std::string)> handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handler_ = std::move(handler);
}

bool MemoryNotifications::click(std::uint32_t id) {
  std::optional<std::string> activation;
  std::function<void(std::string)> handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& entry : shown_) {
      if (entry.id == id && entry.open) activation = entry.request.activation;
    }
    // Copied under the lock and called after it is released, so the handler may call back into
    // this object without deadlocking.
    handler = handler_;
  }
  if (!activation || !handler) return false;
  handler(*activation);
  return true;
}

void MemoryNotifications::set_available(bool available) {
  std::lock_guard<std::mutex> hold(mutex_);
  available_ = available;
}

void MemoryNotifications::fail_with(std::optional<std::string> text) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(text);
}

std::vector<MemoryNotifications::Shown> MemoryNotifications::shown() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return shown_;
}

}  // namespace quelt::platform::memory
