#pragma once
// The computer's names on Windows (GetComputerNameExW): the DNS host name, then the physical
// DNS host name. Each is read by asking for its size and then into a buffer of that size; a
// name that cannot be read, or whose UTF-16 is not valid text (an unpaired surrogate), is left
// out. Main thread (any thread works).

#include <optional>
#include <string>
#include <string_view>

#include "platform/computer_name.hpp"

namespace quelt::platform::windows {

class WindowsComputerName final : public ComputerName {
 public:
  std::vector<std::string> candidate_names() override;
};

// UTF-16 as UTF-8; nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_text(std::wstring_view text);

}  // namespace quelt::platform::windows
