#pragma once
// What the access check found for one built-in command: who may call it.

#include <optional>
#include <string>
#include <vector>

namespace quelt::shell {

enum class ExecutionContext { kLocal, kRemote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope_id;
};

}  // namespace quelt::shell
