/*
 * Hands back its public list unchanged and in order, so a test can alter the candidates between
 * calls, and a default-built object offers none.
 */
#pragma once
// A computer name that a test sets.

#include <string>
#include <utility>
#include <vector>

#include "platform/computer_name.hpp"

namespace quelt::platform::memory {

class MemoryComputerName final : public ComputerName {
 public:
  MemoryComputerName() = default;
  explicit MemoryComputerName(std::vector<std::string> candidates) : names(std::move(candidates)) {}
  std::vector<std::string> candidate_names() override { return names; }

  std::vector<std::string> names;
};

}  // namespace quelt::platform::memory
