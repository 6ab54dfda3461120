#pragma once
// What the access check found for one built-in command: who may call it. Plain data built once
// with the command authority; the label patterns are compiled when the grant is built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/label_pattern.hpp"

namespace quelt::context {

// Where a call comes from: a page of the application's own content, or any other page (then
// with its URL, as the web view reports it).
struct CallerOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url;  // kRemote only
};

// Whom a grant admits: local callers, or remote callers whose page URL matches the pattern.
struct ExecutionContext {
  CallerOrigin::Kind kind = CallerOrigin::Kind::kLocal;
  std::optional<LabelPattern> remote_urls;  // kRemote only

  bool matches(const CallerOrigin& origin) const {
    if (kind != origin.kind) {
      return false;
    }
    return kind == CallerOrigin::Kind::kLocal || (remote_urls && remote_urls->matches(origin.url));
  }
};

struct CommandGrant {
  ExecutionContext context;
  // The grant applies when a window pattern matches the calling window's label or a web-view
  // pattern matches the calling web view's label.
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

}  // namespace quelt::context
