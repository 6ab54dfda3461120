#pragma once
// The GTK clipboard (the CLIPBOARD selection).

#include "platform/clipboard.hpp"

namespace quelt::platform::linux_adapter {

class GtkClipboard final : public Clipboard {
 public:
  Status write_text(std::string_view text) override;
};

}  // namespace quelt::platform::linux_adapter
