#pragma once
// The permission manifests of the shell's built-in command groups: for every group, the
// permissions that exist, the commands each allows or denies, and the group's default set.
//
// Fixed data, built once on the context thread and read-only afterwards. No call is checked
// against it directly: the allowed-command table of the command authority is derived from it
// (see command_authority.hpp).

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quelt::context {

// No permission of this program is limited to a platform; the tag exists for the record.
enum class TargetPlatform : std::uint8_t { kWindows, kMacOs, kLinux, kAndroid, kIos };

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionScopes {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScopes scope;
  std::optional<std::vector<TargetPlatform>> platforms;
  std::optional<std::uint64_t> version;  // never zero when present
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // References, in the order given: "name" for an entry of the same row, "row:name" otherwise.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Plugin identifier ("clipboard-manager", "core:window", ...) to its manifest, in byte order.
using AccessControlTable = std::map<std::string, PermissionManifest, std::less<>>;

// The eighteen manifests, generated from per-group command lists by the naming rule.
AccessControlTable build_access_control_table();

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string permission_identifier(bool allow, std::string_view command);

// A command together with the row of the permission that names it.
struct RowCommand {
  std::string row;
  std::string command;
  friend auto operator<=>(const RowCommand&, const RowCommand&) = default;
};

struct ResolvedPermissions {
  std::set<RowCommand> allowed;
  std::set<RowCommand> denied;
};

// Resolves a reference as it would appear in a set of row `row`: a permission yields its
// commands, a set the union of its members. Fails for a reference that names nothing and for a
// set that contains itself.
Result<ResolvedPermissions> resolve_permission_reference(const AccessControlTable& table,
                                                         std::string_view row,
                                                         std::string_view reference);

// The name under which the page calls a command of a row: "plugin:" + group + "|" + command,
// the group being the row key without a leading "core:".
std::string plugin_command_key(std::string_view row, std::string_view command);

}  // namespace quelt::context
