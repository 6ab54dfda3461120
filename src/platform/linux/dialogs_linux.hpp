#pragma once
// Message dialogs on GTK. On the main thread the dialog runs there (in a nested loop); from
// another thread it is posted to the main loop and the caller waits for the answer. A dialog
// the main loop does not pick up within kDialogPickUp (the loop is stuck or gone) answers
// kClosed instead of blocking its caller for ever. Without a display the dialog cannot be
// shown: its text goes to standard error and it answers kClosed.

#include <chrono>

#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"

namespace quelt::platform::linux_adapter {

inline constexpr std::chrono::seconds kDialogPickUp{10};

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(EventLoop& loop) : loop_(loop) {}
  Answer show_message(std::string_view title, std::string_view text, Icon icon,
                      Buttons buttons) override;

 private:
  EventLoop& loop_;
};

}  // namespace quelt::platform::linux_adapter
