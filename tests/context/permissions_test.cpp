/*
 * Checks the permission table and the resolver that turns permission references into allowed and
 * denied commands. The table maps a row name to a manifest holding single permissions and a
 * default set, whose members may point to permissions in the same row or to defaults of other
 * rows. Resolution follows those members until it reaches (row, command) pairs. Each test that
 * needs a table builds a fresh one, so the test that edits a default set does not disturb the
 * others.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::context {
namespace {

// Looks at allowed entries of one row only; denied entries and other rows are left out, so callers
// check those separately.
std::set<std::string> commands_of(const ResolvedPermissions& resolved, std::string_view row) {
  std::set<std::string> commands;
  for (const auto& entry : resolved.allowed) {
    if (entry.row == row) {
      commands.insert(entry.command);
    }
  }
  return commands;
}

TEST(AccessControlTable, RowsInKeyOrderWithTheirCounts) {
  const auto table = build_access_control_table();
  struct Row {
    std::string_view key;
    std::size_t commands;
    std::size_t permissions;
    std::size_t default_members;
  };
  // Rows are listed in string order, where a prefix sorts first: "core" precedes "core:app". A
  // command normally has an allow and a deny permission, so 16 commands give 32. Dialog has 10 for
  // 3 commands because ask and confirm are extra names for message: 5 names times 2.
  const Row expected[] = {
      {"clipboard-manager", 7, 14, 0},
      {"core", 0, 0, 9},
      {"core:app", 16, 32, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 79, 158, 28},
      {"deep-link", 4, 8, 1},
      {"dialog", 3, 10, 3},
      {"notification", 17, 34, 17},
      {"process", 2, 4, 2},
      {"shell", 5, 10, 1},
      {"updater", 4, 8, 4},
      {"window-state", 3, 6, 3},
  };
  // Fatal on a size mismatch, because the loop advances the row iterator once per expected entry
  // and must not run past the end.
  ASSERT_EQ(table.size(), std::size(expected));
  std::size_t total = 0;
  auto row = table.begin();
  for (const auto& want : expected) {
    ASSERT_EQ(row->first, want.key);
    const auto& manifest = row->second;
    std::set<std::string> commands;
    for (const auto& [id, permission] : manifest.permissions) {
      // The set merges a command named by both its allow and its deny permission, so it counts
      // commands rather than permissions.
      for (const auto& c : permission.commands.allow) commands.insert(c);
      for (const auto& c : permission.commands.deny) commands.insert(c);
    }
    EXPECT_EQ(commands.size(), want.commands) << want.key;
    EXPECT_EQ(manifest.permissions.size(), want.permissions) << want.key;
    // A default set must exist even where it has no members, as for clipboard-manager, and it is
    // dereferenced right after this check.
    ASSERT_TRUE(manifest.default_permission) << want.key;
    EXPECT_EQ(manifest.default_permission->identifier, "default");
    EXPECT_EQ(manifest.default_permission->description, "");
    EXPECT_EQ(manifest.default_permission->permissions.size(), want.default_members) << want.key;
    EXPECT_TRUE(manifest.permission_sets.empty()) << want.key;
    EXPECT_FALSE(manifest.global_scope_schema) << want.key;
    total += manifest.permissions.size();
    ++row;
  }
  EXPECT_EQ(total, 424U);
}

TEST(AccessControlTable, EveryPermissionFollowsTheNamingRuleExceptDialogAliases) {
  const auto table = build_access_control_table();
  for (const auto& [row, manifest] : table) {
    for (const auto& [key, permission] : manifest.permissions) {
      EXPECT_EQ(key, permission.identifier);
      EXPECT_FALSE(permission.description);
      EXPECT_FALSE(permission.scope.allow);
      EXPECT_FALSE(permission.scope.deny);
      EXPECT_FALSE(permission.platforms);
      EXPECT_FALSE(permission.version);
      // A key without the allow prefix is treated as a deny. For keys that are not aliases, the
      // rebuilt identifier below would then expose any third prefix.
      const bool allow = key.starts_with("allow-");
      const auto& named = allow ? permission.commands.allow : permission.commands.deny;
      const auto& other = allow ? permission.commands.deny : permission.commands.allow;
      ASSERT_EQ(named.size(), 1U) << row << " " << key;
      EXPECT_TRUE(other.empty()) << row << " " << key;
      // The four dialog keys for ask and confirm name the command message, so an identifier
      // rebuilt from the command would be "allow-message" or "deny-message" and not match the key.
      const bool alias = row == "dialog" && (key.ends_with("-ask") || key.ends_with("-confirm"));
      if (alias) {
        EXPECT_EQ(named.front(), "message") << key;
      } else {
        // Rebuilds the key from the command, with underscores turned into hyphens: allowing
        // write_text gives "allow-write-text".
        EXPECT_EQ(permission_identifier(allow, named.front()), key) << row;
      }
    }
  }
}

TEST(AccessControlTable, LookupsOfSingleEntries) {
  const auto table = build_access_control_table();
  // The at() calls throw when a row or permission is absent, which gtest reports as a failure of
  // this test.
  const auto& exit = table.at("core:app").permissions.at("deny-exit");
  EXPECT_TRUE(exit.commands.allow.empty());
  EXPECT_EQ(exit.commands.deny, std::vector<std::string>{"exit"});

  const auto& menu = table.at("core:menu").permissions;
  EXPECT_TRUE(menu.contains("allow-set-as-windows-menu-for-nsapp"));
  EXPECT_TRUE(menu.contains("deny-set-as-windows-menu-for-nsapp"));
  EXPECT_TRUE(table.at("core:event").permissions.contains("allow-emit-to"));
  EXPECT_TRUE(table.at("core:app").permissions.contains("allow-framework-version"));

  for (std::string_view id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(table.at("dialog").permissions.at(std::string(id)).commands.allow,
              std::vector<std::string>{"message"});
  }
  // Vectors are compared element by element, so the order of the members is fixed here as well as
  // their names.
  EXPECT_EQ(table.at("dialog").default_permission->permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(table.at("updater").default_permission->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  // These members carry full row names because they lead to other rows, whereas the dialog members
  // above are bare names within their own row.
  EXPECT_EQ(table.at("core").default_permission->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionResolution, DefaultSetsResolveToTheirCommands) {
  const auto table = build_access_control_table();
  struct Case {
    std::string_view reference;
    std::string_view row;
    std::set<std::string> commands;
  };
  // An empty command set is still a successful resolution: the clipboard-manager default exists
  // but grants nothing.
  const Case cases[] = {
      {"clipboard-manager:default", "clipboard-manager", {}},
      {"clipboard-manager:allow-write-text", "clipboard-manager", {"write_text"}},
      {"process:default", "process", {"exit", "restart"}},
      {"shell:default", "shell", {"open"}},
      {"deep-link:default", "deep-link", {"get_current"}},
      {"dialog:allow-ask", "dialog", {"message"}},
      {"core:webview:default",
       "core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
  };
  for (const auto& c : cases) {
    // The second argument is the row for bare names. It is empty here because each reference
    // spells out its row; the deny-exit lookup further down passes "core:app" instead.
    auto resolved = resolve_permission_reference(table, "", c.reference);
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(commands_of(*resolved, c.row), c.commands) << c.reference;
    EXPECT_TRUE(resolved->denied.empty());
  }

  auto notification = resolve_permission_reference(table, "", "notification:default");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->allowed.size(), 17U);

  auto window = resolve_permission_reference(table, "", "core:window:default");
  ASSERT_TRUE(window);
  const auto window_commands = commands_of(*window, "core:window");
  EXPECT_EQ(window_commands.size(), 28U);
  for (const auto& command : window_commands) {
    EXPECT_TRUE(command == "internal_toggle_maximize" || !command.starts_with("set_")) << command;
  }
  // Nine of these ten names lack the set_ prefix, so the loop above would let them through; they
  // are checked by name.
  for (std::string_view changing : {"show", "hide", "close", "create", "destroy", "center",
                                    "maximize", "minimize", "toggle_maximize", "set_theme"}) {
    EXPECT_FALSE(window_commands.contains(std::string(changing))) << changing;
  }

  // "core:default" gathers the nine core defaults: 64 + 28 commands.
  auto core = resolve_permission_reference(table, "", "core:default");
  ASSERT_TRUE(core);
  // The 64 are 8 path, 4 event, 4 webview, 8 app, 5 image, 1 resources, 22 menu and 12 tray
  // commands; window adds 28.
  EXPECT_EQ(core->allowed.size(), 92U);
  // Entries are pairs of row and command. Keyed by command alone, these three uses of new would
  // collapse into one and the total of 92 would fall short.
  EXPECT_TRUE(core->allowed.contains({"core:image", "new"}));
  EXPECT_TRUE(core->allowed.contains({"core:menu", "new"}));
  EXPECT_TRUE(core->allowed.contains({"core:tray", "new"}));
  EXPECT_FALSE(core->allowed.contains({"core:webview", "print"}));

  auto deny = resolve_permission_reference(table, "core:app", "deny-exit");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_TRUE(deny->denied.contains({"core:app", "exit"}));
}

TEST(PermissionResolution, RefusesUnknownNamesAndSelfContainingSets) {
  auto table = build_access_control_table();
  // Three ways to miss: an unknown permission in a known row, an unknown row, and an unknown name
  // in another known row.
  EXPECT_FALSE(resolve_permission_reference(table, "", "dialog:allow-alert"));
  EXPECT_FALSE(resolve_permission_reference(table, "", "nowhere:default"));
  EXPECT_FALSE(resolve_permission_reference(table, "", "window-state:extra"));

  // Makes the core default a member of itself. The resolver must notice the loop and report it,
  // since following members blindly would not end.
  table["core"].default_permission->permissions.push_back("core:default");
  auto looped = resolve_permission_reference(table, "", "core:default");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().text.find("contains itself"), std::string::npos);
}

TEST(PluginCommandKey, CoreRowsLoseTheirPrefix) {
  // The "core:" part is dropped and the row and command are joined by a bar, which gives the key
  // form that command lookups use. A row without that prefix keeps its whole name, hyphen
  // included.
  EXPECT_EQ(plugin_command_key("core:webview", "print"), "plugin:webview|print");
  EXPECT_EQ(plugin_command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(plugin_command_key("clipboard-manager", "write_text"),
            "plugin:clipboard-manager|write_text");
}

}  // namespace
}  // namespace quelt::context
