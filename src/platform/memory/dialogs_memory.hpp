#pragma once
// Dialogs fake: records every dialog and answers from a script. Thread-safe (the watchdog shows
// its dialogs on its own thread).

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace quelt::platform::memory {

class MemoryDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string title;
    std::string text;
    Icon icon;
    Buttons buttons;
  };

  Answer show_message(std::string_view title, std::string_view text, Icon icon,
                      Buttons buttons) override;

  // Answers handed out in order; when none is scripted the dialog answers OK (OK dialogs) or
  // closes without a button (Yes/No dialogs).
  void script(Answer answer);
  // Runs while a dialog is "open", before it answers.
  void on_show(std::function<void(const Shown&)> hook);
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Shown> shown_;
  std::function<void(const Shown&)> hook_;
};

}  // namespace quelt::platform::memory
