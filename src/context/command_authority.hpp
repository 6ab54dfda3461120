#pragma once
// The command authority: which of the shell's built-in commands ("plugin:<group>|<command>") a
// page may call, from which window, and from which origin.
//
// Built once on the context thread from compiled-in data and never written afterwards, so any
// thread may read it without a lock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/command_grant.hpp"
#include "context/identity.hpp"
#include "context/permissions.hpp"
#include "util/result.hpp"

namespace quelt::context {

// Full command name to its grants (never an empty list).
using AllowedCommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using ScopeValues = std::vector<nlohmann::json>;

struct ResolvedAccess {
  AllowedCommandTable allowed_commands;
  AllowedCommandTable denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  // When true the program's own commands would also need a grant.
  bool has_app_manifest = false;
};

class CommandAuthority {
 public:
  // Empty tables: every built-in command is refused.
  CommandAuthority() = default;
  CommandAuthority(AccessControlTable acl, ResolvedAccess access)
      : acl_(std::move(acl)), access_(std::move(access)) {}

  // The grants of `command` that admit this caller, in table order, or nothing. A matching
  // denied grant wins over every allowed one.
  std::optional<std::vector<CommandGrant>> resolve_command_access(std::string_view command,
                                                                  std::string_view window_label,
                                                                  std::string_view webview_label,
                                                                  const CallerOrigin& origin) const;

  bool has_app_manifest() const { return access_.has_app_manifest; }
  const AccessControlTable& access_control_table() const { return acl_; }
  const ResolvedAccess& access() const { return access_; }

 private:
  AccessControlTable acl_;
  ResolvedAccess access_;
};

// The permission references granted to the main window's page; each one adds one grant to
// every command it resolves to.
std::vector<std::string_view> main_window_permissions();

// Resolves `references` against `table` into grants for local pages of windows matching
// `window_pattern`. A denied command of a reference lands in `denied`.
Result<ResolvedAccess> resolve_access(const AccessControlTable& table,
                                      const std::vector<std::string_view>& references,
                                      std::string_view window_pattern);

// The manifests, the main window's grants and the authority over them.
Result<CommandAuthority> build_command_authority();

// Local when the page belongs to the application's own content: its URL is the content origin
// or lies under it; in development builds also a URL under the development server's URL.
CallerOrigin classify_caller(std::string_view page_url, bool development_build = kDevelopmentBuild);

// Whether events may reach a window that shows `page_url`: only pages that classify_caller
// counts as the application's own (events can carry account data). Every shell asks this.
bool may_receive_events(std::string_view page_url);

}  // namespace quelt::context
