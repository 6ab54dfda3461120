/*
 * Expands a compact table of command groups into permission manifests and resolves references
 * against them. Each group becomes one row, in which every command and alias gets an allow and a
 * deny permission and the default members become references. Resolving starts from a row and a
 * reference, follows sets recursively, possibly into other rows, and collects the commands in two
 * sets, allowed and denied. It does not weigh one against the other; a command may end up in both.
 * The hyphenated spelling is used for permission names only, while the commands themselves keep
 * their underscores.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <utility>

namespace quelt::context {
namespace {

using Names = std::vector<std::string_view>;

// A permission name that does not follow the naming rule: "allow-<name>" and "deny-<name>"
// name `command`, which differs from <name>.
struct Alias {
  std::string_view name;
  std::string_view command;
};

// Source form of one row. The views refer to string literals, so copies of a spec stay valid after
// the table it came from is gone.
struct GroupSpec {
  std::string_view key;
  Names commands;
  // Members of the default set: commands (each standing for its allow permission), or, for a
  // row without commands, references to other rows.
  Names default_set;
  // Aliases add permissions but no commands: "ask" in the dialog group yields "allow-ask" and
  // "deny-ask", both naming "message".
  std::vector<Alias> aliases;
};

// The lists stay wrapped as text, one group per block.
// clang-format off
std::vector<GroupSpec> group_specs() {
  // A command listed in a group but absent from its default list still gets its permissions; it is
  // just not granted by "default". The default lists keep their own order, which carries over into
  // the permission set, so they need not be sorted like the commands.
  return {
      {"clipboard-manager",
       {"clear", "read_image", "read_text", "write_html", "write_image", "write_secret",
        "write_text"},
       {},
       {}},
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"},
       {}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "framework_version", "identifier", "name",
        "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "version"},
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"},
       {}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"listen", "unlisten", "emit", "emit_to"},
       {}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
        "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"core:resources", {"close"}, {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
        "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
        "unminimize"},
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
        "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
        "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {}},
      {"deep-link",
       {"get_current", "is_registered", "register", "unregister"},
       {"get_current"},
       {}},
      {"dialog",
       {"message", "open", "save"},
       {"message", "save", "open"},
       {{"ask", "message"}, {"confirm", "message"}}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"},
       {"is_permission_granted", "request_permission", "notify", "register_action_types",
        "register_listener", "remove_listener", "cancel", "get_pending", "remove_active",
        "get_active", "check_permissions", "show", "batch", "list_channels", "delete_channel",
        "create_channel", "permission_state"},
       {}},
      {"process", {"exit", "restart"}, {"exit", "restart"}, {}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}, {}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"check", "download", "install", "download_and_install"},
       {}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"filename", "restore_state", "save_window_state"},
       {}},
  };
}
// clang-format on

std::string hyphenated(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Fills exactly one of the two command lists with a single command and leaves description, scope,
// platforms and version unset. The command is copied into the permission, which therefore does not
// depend on the spec.
Permission make_permission(std::string identifier, bool allow, std::string_view command) {
  Permission permission;
  permission.identifier = std::move(identifier);
  (allow ? permission.commands.allow : permission.commands.deny).emplace_back(command);
  return permission;
}

PermissionManifest build_manifest(const GroupSpec& spec) {
  PermissionManifest manifest;
  // The default set is created even when the group lists no members. "clipboard-manager:default"
  // therefore resolves successfully to no commands instead of failing as unknown.
  PermissionSet defaults{"default", "", {}};
  for (auto member : spec.default_set) {
    // An empty command list marks a row that only refers to others, such as "core": its members,
    // like "core:path:default", are stored unchanged. In other rows "read_text" would become
    // "allow-read-text", which is looked up in the same row. Giving "core" a command of its own
    // would turn its references into permission names that do not exist.
    defaults.permissions.push_back(spec.commands.empty() ? std::string(member)
                                                         : permission_identifier(true, member));
  }
  manifest.default_permission = std::move(defaults);

  // Every permission in ascending identifier order: the map keeps them so.
  std::vector<std::pair<std::string, std::string_view>> names;
  for (auto command : spec.commands) {
    names.emplace_back(hyphenated(command), command);
  }
  // Alias names are used as written, without the underscore replacement. They come after the
  // commands, so an alias whose name equals a hyphenated command would replace that command's
  // permissions in the map below.
  for (const auto& alias : spec.aliases) {
    names.emplace_back(std::string(alias.name), alias.command);
  }
  for (const auto& [name, command] : names) {
    for (bool allow : {true, false}) {
      auto permission = make_permission((allow ? "allow-" : "deny-") + name, allow, command);
      // The key is copied first because the permission, identifier included, is moved from in the
      // next call.
      auto key = permission.identifier;
      manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
    }
  }
  return manifest;
}

// Adds everything the reference stands for to `out`. `open_sets` holds the sets currently being
// expanded, from the outermost to the innermost. On failure both may be left half filled, so the
// caller has to discard them.
Status resolve_into(const AccessControlTable& table, std::string_view row,
                    std::string_view reference, std::vector<std::string>& open_sets,
                    ResolvedPermissions& out) {
  std::string_view target_row = row;
  std::string_view name = reference;
  // Split at the last colon, since row keys may contain one: "core:window:default" means row
  // "core:window" and name "default". A name without a colon, such as "allow-open", stays in the
  // current row.
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    target_row = reference.substr(0, colon);
    name = reference.substr(colon + 1);
  }
  const auto manifest = table.find(target_row);
  if (manifest == table.end()) {
    return fail("unknown permission row: " + std::string(target_row), ErrorKind::kNotFound);
  }

  // Sets are looked up before permissions, so a set hides a permission of the same name, and
  // "default" goes to the row's default set first when there is one.
  const PermissionSet* set = nullptr;
  if (name == "default" && manifest->second.default_permission) {
    set = &*manifest->second.default_permission;
  } else if (auto found = manifest->second.permission_sets.find(name);
             found != manifest->second.permission_sets.end()) {
    set = &found->second;
  }
  if (set != nullptr) {
    std::string set_id = std::string(target_row) + ":" + std::string(name);
    // Only the chain of open sets is searched, not every set seen so far. Two sets may therefore
    // share a member set, while a set reached again from inside itself is refused before the
    // recursion could run without end.
    if (std::find(open_sets.begin(), open_sets.end(), set_id) != open_sets.end()) {
      return fail("permission set contains itself: " + set_id, ErrorKind::kInternal);
    }
    open_sets.push_back(set_id);
    for (const auto& member : set->permissions) {
      // Members are resolved relative to the row that owns the set, not the row the reference came
      // from. Starting at "core", the member "core:path:default" switches to "core:path", and its
      // "allow-join" is then found there.
      if (auto status = resolve_into(table, target_row, member, open_sets, out); !status) {
        return status;
      }
    }
    // Closing the set lets a later sibling refer to it again without being taken for a cycle.
    open_sets.pop_back();
    return {};
  }

  const auto permission = manifest->second.permissions.find(name);
  if (permission == manifest->second.permissions.end()) {
    return fail("unknown permission: " + std::string(target_row) + ":" + std::string(name),
                ErrorKind::kNotFound);
  }
  // The row is stored with the command because different rows use the same command name, for
  // example "close" in "core:window" and "core:resources". Repeats collapse in the set:
  // "allow-ask" and "allow-message" of "dialog" both leave one "message" entry.
  for (const auto& command : permission->second.commands.allow) {
    out.allowed.insert({std::string(target_row), command});
  }
  for (const auto& command : permission->second.commands.deny) {
    out.denied.insert({std::string(target_row), command});
  }
  return {};
}

}  // namespace

// Must spell names the same way as build_manifest() does for its permission keys, or the default
// sets would refer to entries that are not there. "read_image" gives "allow-read-image".
std::string permission_identifier(bool allow, std::string_view command) {
  return (allow ? "allow-" : "deny-") + hyphenated(command);
}

AccessControlTable build_access_control_table() {
  AccessControlTable table;
  // The temporary list lives until the loop ends, and the keys are copied into owned strings, so
  // the table does not refer back to it.
  for (const auto& spec : group_specs()) {
    table.insert_or_assign(std::string(spec.key), build_manifest(spec));
  }
  return table;
}

// Gives either the complete result or the error; commands collected before a failing member are
// dropped with the local result. Each call starts with no open sets, so calls do not affect each
// other.
Result<ResolvedPermissions> resolve_permission_reference(const AccessControlTable& table,
                                                         std::string_view row,
                                                         std::string_view reference) {
  ResolvedPermissions resolved;
  std::vector<std::string> open_sets;
  if (auto status = resolve_into(table, row, reference, open_sets, resolved); !status) {
    return fail(std::move(status.error()));
  }
  return resolved;
}

std::string plugin_command_key(std::string_view row, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  // The prefix includes its colon, so "core:window" with "set_title" gives
  // "plugin:window|set_title", while the bare row "core" keeps its name. The command is appended
  // unchanged, with underscores, unlike in a permission identifier.
  std::string_view group = row.starts_with(kCorePrefix) ? row.substr(kCorePrefix.size()) : row;
  std::string key = "plugin:";
  key += group;
  key += '|';
  key += command;
  return key;
}

}  // namespace quelt::context
