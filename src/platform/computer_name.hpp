#pragma once
// Computer name port: the names this computer goes by, for the display name that a paired
// device shows in the account's device list.
//
// Threads: main thread. Never fails: a name that cannot be read is left out.

#include <string>
#include <vector>

namespace quelt::platform {

class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // The candidate names in order of preference (the network host name first, then the
  // configured one), as the system holds them: raw bytes, before any cleaning.
  virtual std::vector<std::string> candidate_names() = 0;
};

}  // namespace quelt::platform
