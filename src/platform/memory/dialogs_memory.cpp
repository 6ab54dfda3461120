/*
 * Records each dialog, runs the test's hook, then takes the next scripted answer or a default that
 * depends on the buttons.
 */
#include "platform/memory/dialogs_memory.hpp"

namespace quelt::platform::memory {

Dialogs::Answer MemoryDialogs::show_message(std::string_view title, std::string_view text,
                                            Icon icon, Buttons buttons) {
  Shown shown{std::string(title), std::string(text), icon, buttons};
  std::function<void(const Shown&)> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    shown_.push_back(shown);
    hook = hook_;
  }
  // The hook runs on a copy with the mutex released, so it may call script() or shown() without
  // deadlock. An answer it scripts can serve this very dialog, since the queue is read only
  // afterwards.
  if (hook) {
    hook(shown);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (!answers_.empty()) {
    const Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return buttons == Buttons::kOk ? Answer::kOk : Answer::kClosed;
}

void MemoryDialogs::script(Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_.push_back(answer);
}

void MemoryDialogs::on_show(std::function<void(const Shown&)> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  hook_ = std::move(hook);
}

std::vector<MemoryDialogs::Shown> MemoryDialogs::shown() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return shown_;
}

}  // namespace quelt::platform::memory
