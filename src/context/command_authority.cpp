/*
 * Decides whether a caller may run a built-in command. At start-up build_command_authority expands
 * permission references into two tables keyed by full command name, one of allowed and one of
 * denied grants. Each later call to resolve_command_access reads the denied table first, then
 * filters the allowed grants by origin and label. The origin it compares has the form that
 * classify_caller derives from a page URL, and may_receive_events relies on that same
 * classification.
 */
#include "context/command_authority.hpp"

#include <algorithm>
#include <utility>

namespace quelt::context {
namespace {

// False for an empty list, so a grant without web-view patterns can still match through its window
// patterns, and one with neither admits nobody.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const LabelPattern& pattern) { return pattern.matches(label); });
}

// `url` is `base` itself or continues it with a path, query or fragment.
bool has_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) {
    return false;
  }
  // Handled first because there is no following character to read when the URL ends with the
  // origin.
  if (url.size() == origin.size()) {
    return true;
  }
  // Any other character, such as "." or ":", would continue the host or add a port and so name a
  // different origin.
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::optional<std::vector<CommandGrant>> CommandAuthority::resolve_command_access(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const CallerOrigin& origin) const {
  if (auto denied = access_.denied_commands.find(command);
      denied != access_.denied_commands.end()) {
    // Denials are compared by origin alone. One that matches refuses the command whatever the
    // window or web-view label is.
    for (const auto& grant : denied->second) {
      if (grant.context.matches(origin)) {
        return std::nullopt;
      }
    }
  }
  const auto allowed = access_.allowed_commands.find(command);
  if (allowed == access_.allowed_commands.end()) {
    return std::nullopt;
  }
  std::vector<CommandGrant> kept;
  for (const auto& grant : allowed->second) {
    // The origin must match in every case; of the two labels one is enough.
    if (grant.context.matches(origin) && (any_matches(grant.webview_patterns, webview_label) ||
                                          any_matches(grant.window_patterns, window_label))) {
      kept.push_back(grant);
    }
  }
  // A returned list is never empty, so callers need only test whether there is one.
  if (kept.empty()) {
    return std::nullopt;
  }
  return kept;
}

std::vector<std::string_view> main_window_permissions() {
  // The event, menu and tray defaults come both through "core:default" and on their own, so
  // their commands carry two identical grants.
  return {"core:default",
          "core:event:default",
          "core:menu:default",
          "core:tray:default",
          "clipboard-manager:allow-write-text",
          "deep-link:default",
          "notification:default",
          "process:allow-restart",
          "shell:default",
          "updater:default"};
}

// Stops at the first reference or pattern that fails and returns no partial tables. Repeated
// commands are not merged: two references that both name a command append two grants to its list.
Result<ResolvedAccess> resolve_access(const AccessControlTable& table,
                                      const std::vector<std::string_view>& references,
                                      std::string_view window_pattern) {
  ResolvedAccess access;
  for (auto reference : references) {
    auto resolved = resolve_permission_reference(table, "", reference);
    if (!resolved) {
      return fail(std::move(resolved.error()));
    }
    auto add = [&](AllowedCommandTable& target, const RowCommand& entry) -> Status {
      // Compiled anew for every entry, since the grant takes ownership of its pattern. Doing this
      // before the table is touched keeps a failure from leaving a command with an empty list.
      auto pattern = LabelPattern::compile(window_pattern);
      if (!pattern) {
        return fail(std::move(pattern.error()));
      }
      // The context keeps its default, which admits local callers only, so a remote page matches
      // none of these grants.
      CommandGrant grant;
      grant.window_patterns.push_back(std::move(*pattern));
      target[plugin_command_key(entry.row, entry.command)].push_back(std::move(grant));
      return {};
    };
    for (const auto& entry : resolved->allowed) {
      if (auto status = add(access.allowed_commands, entry); !status) {
        return fail(std::move(status.error()));
      }
    }
    for (const auto& entry : resolved->denied) {
      if (auto status = add(access.denied_commands, entry); !status) {
        return fail(std::move(status.error()));
      }
    }
  }
  return access;
}

Result<CommandAuthority> build_command_authority() {
  auto table = build_access_control_table();
  auto access = resolve_access(table, main_window_permissions(), "main");
  if (!access) {
    return fail(std::move(access.error()));
  }
  // The table may be moved only now, after resolve_access has finished reading it.
  return CommandAuthority(std::move(table), std::move(*access));
}

CallerOrigin classify_caller(std::string_view page_url, bool development_build) {
  if (has_origin(page_url, kAppOrigin) || (development_build && page_url.starts_with(kDevUrl))) {
    return {CallerOrigin::Kind::kLocal, {}};
  }
  // The URL is kept because a remote grant matches its pattern against it.
  return {CallerOrigin::Kind::kRemote, std::string(page_url)};
}

bool may_receive_events(std::string_view page_url) {
  return classify_caller(page_url).kind == CallerOrigin::Kind::kLocal;
}

}  // namespace quelt::context
