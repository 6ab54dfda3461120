#pragma once
// Registration of the program's URL schemes for the current user. Main thread.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform {

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Makes the system start this executable for URLs of each scheme.
  virtual Status register_schemes(const std::vector<std::string>& schemes) = 0;
};

}  // namespace quelt::platform
