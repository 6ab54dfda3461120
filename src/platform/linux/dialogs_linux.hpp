#pragma once
// Message dialogs on GTK. On the main thread the dialog runs there (in a nested loop). From
// another thread (the boot watchdog, whose dialogs matter most when the main thread is stuck)
// it runs in a short-lived helper process, the program's own executable in its dialog-only
// mode (dialog_helper_linux), and the caller waits for that process's answer. Without a
// display, or when the helper cannot run, the text goes to standard error and the dialog
// answers kClosed.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"

namespace quelt::platform::linux_adapter {

// Shows the dialog on the calling thread, which must be the toolkit's (main) thread of its
// process; starts the toolkit when it has not started yet.
Dialogs::Answer run_message_dialog(const std::string& title, const std::string& text,
                                   Dialogs::Icon icon, Dialogs::Buttons buttons);

class GtkDialogs final : public Dialogs {
 public:
  // `helper`: the executable that has the dialog-only mode (this program's own); none: dialogs
  // off the main thread go to standard error.
  GtkDialogs(EventLoop& loop, std::optional<std::filesystem::path> helper)
      : loop_(loop), helper_(std::move(helper)) {}
  Answer show_message(std::string_view title, std::string_view text, Icon icon,
                      Buttons buttons) override;

 private:
  EventLoop& loop_;
  std::optional<std::filesystem::path> helper_;
};

}  // namespace quelt::platform::linux_adapter
