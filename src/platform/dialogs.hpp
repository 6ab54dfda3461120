#pragma once
// Native message dialogs: modal, without an owner window.
//
// `show_message` may be called from any thread; the calling thread waits until the user has
// closed the dialog (an adapter whose toolkit lives on the main thread shows it there).

#include <string_view>

namespace quelt::platform {

class Dialogs {
 public:
  enum class Icon { kInfo, kWarning, kError };
  enum class Buttons { kOk, kYesNo };
  // kClosed: the dialog went away without a button (closed by the window manager, or it could
  // not be shown at all).
  enum class Answer { kOk, kYes, kNo, kClosed };

  virtual ~Dialogs() = default;
  virtual Answer show_message(std::string_view title, std::string_view text, Icon icon,
                              Buttons buttons) = 0;
};

}  // namespace quelt::platform
