#pragma once
// The computer's names on Linux: the kernel's host name (uname), then the static host name
// the system is configured with (/etc/hostname).

#include "platform/computer_name.hpp"

namespace quelt::platform::linux_adapter {

class LinuxComputerName final : public ComputerName {
 public:
  std::vector<std::string> candidate_names() override;
};

}  // namespace quelt::platform::linux_adapter
