#pragma once
// The command tables of the desktop features, written once and run through the command table
// over any set of ports: the memory platform in the main build, the Win32 backends under wine
// in the cross build. A row sets up the world through the ports (registry values, files,
// finished downloads), sends one command as the page would, and checks the reply text, what
// the system's handlers received and what the registry holds afterwards. So a fault that only
// one system has (the text of a path, of an error code, the form of a registry value) shows as
// a failing row.
//
// A world instantiates the suite:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, FeatureCommandTable,
//                            ::testing::Values(WorldFactory{"memory", &make_memory_world}),
//                            world_name);

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "boot_guard/data_folder.hpp"
#include "commands/command_table.hpp"
#include "default_mail/command_rows.hpp"
#include "default_mail/mailto_argument.hpp"
#include "downloads/command_rows.hpp"
#include "downloads/completed_downloads.hpp"
#include "downloads/download_names.hpp"
#include "launch_at_login/app_location.hpp"
#include "launch_at_login/command_rows.hpp"
#include "main/command_rows.hpp"
#include "main/settings_files.hpp"
#include "navigation/command_rows.hpp"
#include "platform/file_manager.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/registry_values.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "util/file_ops.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::testing {

// The ports a world offers, and what it can tell of the system behind them.
class CommandWorld {
 public:
  virtual ~CommandWorld() = default;
  virtual platform::Registry& registry() = 0;
  // This process; its executable exists, so that launch at login can confirm it.
  virtual platform::ProcessEnv& process() = 0;
  virtual platform::SystemOpener& opener() = 0;
  virtual platform::FileManager& file_manager() = 0;
  virtual FileOps& files() = 0;
  // An empty folder of the world's own: the local application data folder, and downloads.
  virtual const std::filesystem::path& folder() = 0;
  // The links and files (as text) that the system's handlers received since the last call, in
  // order; waits for `expected` of them (a handler may start after its call has returned).
  virtual std::vector<std::string> handed_over(std::size_t expected) = 0;
  // The files the file manager was asked to show since the last call.
  virtual std::vector<std::string> shown(std::size_t expected) = 0;
  // Why this world cannot show a file in its folder, when it cannot.
  virtual std::optional<std::string> cannot_show_files() { return std::nullopt; }
  // Why this world's URL parser has no international domain names, when it has none.
  virtual std::optional<std::string> cannot_parse_international_hosts() { return std::nullopt; }
};

// A folder of `parent` named as the profile of a user whose name is not ASCII, made.
inline std::filesystem::path user_folder(const std::filesystem::path& parent) {
  auto folder = parent / path_from_bytes("Zo\xC3\xAB M\xC3\xBCller \xF0\x9F\x98\x80");
  std::filesystem::create_directories(folder);
  return folder;
}

struct WorldFactory {
  const char* name;
  std::unique_ptr<CommandWorld> (*make)();
};

inline std::string world_name(const ::testing::TestParamInfo<WorldFactory>& param) {
  return param.param.name;
}

// A registry value as a row states it: a text (REG_SZ unless `type` says otherwise) or bytes.
struct RowValue {
  std::string key;
  std::string name;
  platform::RegistryType type = platform::RegistryType::kString;
  std::optional<std::string> text;  // written as registry text (UTF-16LE and one NUL)
  std::vector<std::uint8_t> bytes;  // written as they are when `text` is empty
};

inline RowValue text_value(std::string key, std::string name, std::string text,
                           platform::RegistryType type = platform::RegistryType::kString) {
  return RowValue{std::move(key), std::move(name), type, std::move(text), {}};
}
inline RowValue byte_value(std::string key, std::string name, platform::RegistryType type,
                           std::vector<std::uint8_t> bytes) {
  return RowValue{std::move(key), std::move(name), type, std::nullopt, std::move(bytes)};
}

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kEntryName = "Quelt Mail";
inline constexpr std::string_view kClassKey = "Software\\Classes\\QueltMail.Url.mailto";
inline constexpr std::string_view kClientKey = "Software\\Clients\\Mail\\Quelt Mail";
inline constexpr std::string_view kSettingsLink =
    "ms-settings:defaultapps?registeredAppUser=Quelt%20Mail";

class NoAssets final : public context::AssetProvider {
 public:
  void prepare(shell::App&) override {}
  std::optional<std::vector<std::uint8_t>> get_embedded_asset(std::string_view) const override {
    return std::nullopt;
  }
  std::span<const context::AssetEntry> list_embedded_assets() const override { return {}; }
  std::vector<context::CspHashEntry> list_page_csp_hashes(std::string_view) const override {
    return {};
  }
};

inline runtime::Task<Status> not_built_task(std::string text) {
  co_return fail(std::move(text), ErrorKind::kUnavailable);
}

// The table holds every command of the program. Those of features these tables leave out (the
// device, the service connections, notifications) answer that they are not built here.
inline void add_rows_not_built_here(std::vector<commands::CommandRow>& rows) {
  for (const auto& command : commands::kCommands) {
    const bool present = std::any_of(rows.begin(), rows.end(),
                                     [&](const auto& row) { return row.name == command.name; });
    if (present) continue;
    std::string text = std::string(command.name) + " is not built in this test program";
    switch (command.kind) {
      case commands::CommandKind::kTask:
        rows.push_back(commands::task(command.name, commands::params(),
                                      [text](runtime::Runtime&) { return not_built_task(text); }));
        break;
      case commands::CommandKind::kHandler:
        rows.push_back(commands::handler(command.name, commands::params(), [text]() -> Status {
          return fail(text, ErrorKind::kUnavailable);
        }));
        break;
      case commands::CommandKind::kInline:
        rows.push_back(commands::inline_command(
            command.name, commands::params(),
            [text]() -> Status { return fail(text, ErrorKind::kUnavailable); }));
        break;
    }
  }
}

class FeatureCommandTable : public ::testing::TestWithParam<WorldFactory> {
 protected:
  FeatureCommandTable() : world_(GetParam().make()) {
    shell::AppBuilder builder(ports_, data_);
    downloads_ = &builder.manage(std::make_shared<downloads::CompletedDownloads>());
    builder.manage(std::make_shared<default_mail::PendingMailto>());
    // No page is served here: a context without assets (the cross build has no decoder for the
    // embedded ones).
    app_ = builder
               .build(context::Context{.config = {},
                                       .package = {},
                                       .default_window_icon = std::nullopt,
                                       .authority = {},
                                       .assets = std::make_unique<NoAssets>()})
               .value();
    window_ = std::make_shared<platform::memory::MemoryWindow>("main");
    clear_registry();
    std::vector<commands::CommandRow> rows;
    const auto add = [&rows](std::vector<commands::CommandRow> feature) {
      std::move(feature.begin(), feature.end(), std::back_inserter(rows));
    };
    add(app::command_rows(
        app::ShellCommandPorts{data_, world_->process(), world_->registry(), {}, [] {
                                 return commands::SandboxStatus{};
                               }}));
    add(navigation::command_rows(world_->opener()));
    add(default_mail::command_rows(default_mail::MailClientPorts{
        world_->registry(), world_->process(), world_->opener(), "com.queltmail.desk"}));
    add(downloads::command_rows(downloads::DownloadCommandPorts{
        world_->file_manager(), world_->opener(), world_->files()}));
    add(launch_at_login::command_rows(
        launch_at_login::LaunchAtLoginPorts{world_->registry(), world_->process(),
                                            [this] { return app::read_start_minimized(data_); }}));
    add_rows_not_built_here(rows);
    table_.emplace(runtime_, std::move(rows));
  }
  ~FeatureCommandTable() override {
    runtime_.shutdown();
    clear_registry();
  }

  // "ok <json>" or "err <json text>".
  std::string answer(const std::string& name, const std::string& args_json) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<shell::CommandReply> reply;
    shell::CommandRequest call;
    call.name = name;
    call.args = shell::CommandArgs(nlohmann::json::parse(args_json));
    call.caller.window = window_;
    call.caller.window_label = "main";
    call.caller.webview_label = "main";
    call.caller.page_url = window_->url;
    call.caller.is_webview_window = true;
    call.app = app_;
    call.reply = shell::ReplyChannel([&](shell::CommandReply answer) {
      std::lock_guard<std::mutex> hold(mutex);
      reply = std::move(answer);
      done.notify_all();
    });
    if (!table_->dispatch_command(std::move(call))) return "unhandled";
    std::unique_lock<std::mutex> hold(mutex);
    if (!done.wait_for(hold, std::chrono::seconds(60), [&] { return reply.has_value(); })) {
      return "no reply";
    }
    return (reply->ok ? "ok " : "err ") + reply->body;
  }

  static std::string ok(const std::string& json) { return "ok " + json; }
  static std::string err(const std::string& text) { return "err " + nlohmann::json(text).dump(); }

  void put(const RowValue& value) {
    auto key = world_->registry().create_key(value.key);
    ASSERT_TRUE(key) << key.error().text;
    const auto data = value.text ? platform::registry_text_bytes(*value.text) : value.bytes;
    ASSERT_TRUE((*key)->set_value(value.name, value.type, data));
  }
  std::optional<platform::RegistryValue> get(std::string_view key, std::string_view name) {
    auto opened = world_->registry().open_key(key, platform::Registry::Access::kRead);
    if (!opened) return std::nullopt;
    auto value = (*opened)->query_value(name);
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<std::string> get_text(std::string_view key, std::string_view name) {
    auto value = get(key, name);
    if (!value) return std::nullopt;
    return platform::registry_text(*value);
  }
  void remove(std::string_view key, std::string_view name) {
    if (auto opened = world_->registry().open_key(key, platform::Registry::Access::kReadWrite)) {
      (void)(*opened)->delete_value(name);
    }
  }
  // The values the tables write, gone: the state of a user who never used the program.
  void clear_registry() {
    remove(kRunKey, kEntryName);
    remove(kApprovalKey, kEntryName);
    remove(default_mail::kUserChoiceKey, default_mail::kUserChoiceValue);
    remove("Software\\RegisteredApplications", kEntryName);
    for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
             {std::string(kClassKey), ""},
             {std::string(kClassKey), "URL Protocol"},
             {std::string(kClassKey) + "\\DefaultIcon", ""},
             {std::string(kClassKey) + "\\Application", "ApplicationName"},
             {std::string(kClassKey) + "\\Application", "ApplicationIcon"},
             {std::string(kClassKey) + "\\Application", "AppUserModelId"},
             {std::string(kClassKey) + "\\shell\\open\\command", ""},
             {std::string(kClientKey), ""},
             {std::string(kClientKey) + "\\DefaultIcon", ""},
             {std::string(kClientKey) + "\\Capabilities", "ApplicationName"},
             {std::string(kClientKey) + "\\Capabilities", "ApplicationDescription"},
             {std::string(kClientKey) + "\\Capabilities", "ApplicationIcon"},
             {std::string(kClientKey) + "\\Capabilities\\URLAssociations", "mailto"},
         }) {
      remove(key, name);
    }
  }

  // The executable's path as the registry values hold it, and the login command line.
  std::string exe_text() {
    auto path = world_->process().executable_path();
    return path ? utf8::decode_lossy(path_bytes(without_verbatim_prefix(*path))) : std::string();
  }
  std::string login_line() { return "\"" + exe_text() + "\" --autostart"; }

  // A file of the world's downloads, recorded as finished under `id`.
  std::filesystem::path finished(const std::string& id, const std::string& name,
                                 bool create = true) {
    const auto path = world_->folder() / "Downloads" / path_from_bytes(name);
    std::filesystem::create_directories(path.parent_path());
    if (create) std::ofstream(path, std::ios::binary) << "content of " << name;
    downloads_->add(downloads::CompletedDownload{id, path});
    return path;
  }

  std::unique_ptr<CommandWorld> world_;
  platform::memory::MemoryPlatform memory_;
  // The shell's own fakes (window, events, clock), with the world's ports in place of the rest.
  platform::Platform ports_{memory_.shell,           memory_.clock,       folders_,
                            world_->process(),       memory_.threads,     memory_.deep_links,
                            memory_.single_instance, world_->opener(),    memory_.random,
                            memory_.clipboard,       memory_.credentials, world_->registry()};

 private:
  class LocalFolder final : public platform::KnownFolders {
   public:
    explicit LocalFolder(CommandWorld& world) : world_(world) {}
    std::optional<std::filesystem::path> local_app_data() override { return world_.folder(); }
    std::optional<std::filesystem::path> roaming_app_data() override { return world_.folder(); }
    std::optional<std::filesystem::path> downloads() override {
      return world_.folder() / "Downloads";
    }

   private:
    CommandWorld& world_;
  };

 protected:
  LocalFolder folders_{*world_};
  boot_guard::DataFolder data_{folders_, memory_.clock, "com.queltmail.desk", world_->files()};
  shell::AppHandle app_;
  std::shared_ptr<platform::memory::MemoryWindow> window_;
  downloads::CompletedDownloads* downloads_ = nullptr;
  std::optional<commands::CommandTable> table_;
  // Last: destroyed first, so that no task outlives what it uses.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
};

// ---- launch at login -------------------------------------------------------------------------

// What the login entry's status reads from the registry in each state the user or Windows can
// leave it in, and what turning it on and off makes of each.
TEST_P(FeatureCommandTable, LaunchAtLoginFollowsTheRunAndApprovalValues) {
  using platform::RegistryType;
  const std::string line = login_line();
  const auto on = [](bool enabled) {
    return ok(std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
              R"(,"start_minimized":false,"needs_install":false})");
  };
  const auto run = [&line](RegistryType type = RegistryType::kString) {
    return text_value(std::string(kRunKey), std::string(kEntryName), line, type);
  };
  const auto approval = [](std::vector<std::uint8_t> bytes,
                           RegistryType type = RegistryType::kBinary) {
    return byte_value(std::string(kApprovalKey), std::string(kEntryName), type, std::move(bytes));
  };
  auto with_nuls = platform::registry_text_bytes(line);
  with_nuls.insert(with_nuls.end(), {0, 0, 0, 0});
  struct Row {
    const char* what;
    std::vector<RowValue> setup;
    bool status;             // launch_at_login_status's "enabled"
    std::string turn_on;     // reply of set_launch_at_login true
    std::string turn_off;    // reply of set_launch_at_login false, from the same setup
    bool approval_after_on;  // whether the approval value is still there after turning on
    bool run_after_off;      // whether a Run value is still there after turning off
  };
  const std::vector<Row> rows = {
      {"never used", {}, false, on(true), on(false), false, false},
      {"on", {run()}, true, on(true), on(false), false, false},
      {"on, expandable text",
       {run(RegistryType::kExpandString)},
       true,
       on(true),
       on(false),
       false,
       false},
      {"on, text with extra NULs",
       {byte_value(std::string(kRunKey), std::string(kEntryName), RegistryType::kString,
                   with_nuls)},
       true,
       on(true),
       on(false),
       false,
       false},
      {"switched off in Windows",
       {run(), approval({0x03, 0, 0, 0})},
       false,
       on(true),
       on(false),
       false,
       false},
      {"switched on in Windows",
       {run(), approval({0x02, 0, 0, 0})},
       true,
       on(true),
       on(false),
       false,
       false},
      {"empty approval", {run(), approval({})}, true, on(true), on(false), false, false},
      {"approval of another type",
       {run(), approval({0x03, 0, 0, 0}, RegistryType::kDword)},
       true,
       on(true),
       on(false),
       true,
       false},
      {"Run value of another type",
       {byte_value(std::string(kRunKey), std::string(kEntryName), RegistryType::kBinary,
                   platform::registry_text_bytes(line))},
       false,
       on(true),
       on(false),
       false,
       true},
      {"only an approval", {approval({0x03})}, false, on(true), on(false), false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool enable : {true, false}) {
      clear_registry();
      for (const auto& value : row.setup) put(value);
      EXPECT_EQ(answer("launch_at_login_status", "{}"), on(row.status));
      EXPECT_EQ(answer("set_launch_at_login",
                       enable ? R"({"enabled":true,"reason":"settings"})" : R"({"enabled":false})"),
                enable ? row.turn_on : row.turn_off);
      if (enable) {
        const auto value = get(kRunKey, kEntryName);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, RegistryType::kString);
        EXPECT_EQ(value->data, platform::registry_text_bytes(line));
        EXPECT_EQ(get(kApprovalKey, kEntryName).has_value(), row.approval_after_on);
      } else {
        EXPECT_EQ(get(kRunKey, kEntryName).has_value(), row.run_after_off);
        EXPECT_FALSE(get(kApprovalKey, kEntryName).has_value() &&
                     get(kApprovalKey, kEntryName)->type == RegistryType::kBinary);
      }
    }
  }
}

TEST_P(FeatureCommandTable, LaunchAtLoginArgumentsAreCheckedBeforeTheRegistry) {
  EXPECT_EQ(answer("set_launch_at_login", R"({"enabled":true,"reason":7})"),
            err("invalid args `reason` for command `set_launch_at_login`: invalid type: integer 7, "
                "expected a string"));
  EXPECT_EQ(answer("set_launch_at_login", R"({"reason":null})"),
            err("invalid args `enabled` for command `set_launch_at_login`: command "
                "set_launch_at_login missing required key enabled"));
  EXPECT_FALSE(get(kRunKey, kEntryName));
}

// ---- the settings files ----------------------------------------------------------------------

TEST_P(FeatureCommandTable, TheSettingsFilesReadBackWhatWasWritten) {
  const auto zoom_file = world_->folder() / "com.queltmail.desk" / "interface_zoom";
  struct Row {
    std::string args;
    std::string reply;
    std::optional<std::string> file;  // the file's content afterwards; nothing: no file
  };
  const Row rows[] = {
      {R"({"zoom":1.234})", ok("1.23"), "1.23"}, {R"({"zoom":1.235})", ok("1.24"), "1.24"},
      {R"({"zoom":0.5})", ok("0.8"), "0.80"},    {R"({"zoom":9})", ok("2"), "2.00"},
      {R"({"zoom":1})", ok("1"), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(answer("set_interface_zoom", row.args), row.reply);
    std::ifstream in(zoom_file, std::ios::binary);
    if (row.file) {
      std::string content;
      std::getline(in, content);
      EXPECT_EQ(content, *row.file);
      EXPECT_EQ(answer("get_interface_zoom", "{}"), row.reply);
    } else {
      EXPECT_FALSE(in.is_open());
    }
  }
  for (const auto& [content, zoom] : std::vector<std::pair<std::string, std::string>>{
           {"  1.5\r\n", "1.5"}, {"abc", "1"}, {"3", "2"}, {"", "1"}, {"0.855", "0.86"}}) {
    std::ofstream(zoom_file, std::ios::binary) << content;
    EXPECT_EQ(answer("get_interface_zoom", "{}"), ok(zoom)) << content;
  }

  const auto minimized = world_->folder() / "com.queltmail.desk" / "start_minimized";
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":true})"),
            ok(R"({"enabled":false,"start_minimized":true,"needs_install":false})"));
  EXPECT_TRUE(std::filesystem::exists(minimized));
  std::ofstream(minimized, std::ios::binary) << " 1\r\n";
  EXPECT_EQ(answer("launch_at_login_status", "{}"),
            ok(R"({"enabled":false,"start_minimized":true,"needs_install":false})"));
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":false})"),
            ok(R"({"enabled":false,"start_minimized":false,"needs_install":false})"));
  EXPECT_FALSE(std::filesystem::exists(minimized));
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":false})"),
            ok(R"({"enabled":false,"start_minimized":false,"needs_install":false})"));
}

// ---- default mail ----------------------------------------------------------------------------

TEST_P(FeatureCommandTable, TheMailClientIsRegisteredAndTheUserAskedOnlyWhenNeeded) {
  using platform::RegistryType;
  const std::string exe = exe_text();
  EXPECT_EQ(answer("default_mail_app_status", "{}"),
            ok(R"({"supported":true,"is_default":false})"));
  EXPECT_EQ(answer("clear_default_mail_app", "{}"), ok(R"("applied")"));
  EXPECT_EQ(world_->handed_over(0), std::vector<std::string>{});
  EXPECT_EQ(answer("set_default_mail_app", "{}"), ok(R"("needs_confirmation")"));
  EXPECT_EQ(world_->handed_over(1), std::vector<std::string>{std::string(kSettingsLink)});

  const std::pair<std::string, std::optional<std::string>> expected[] = {
      {std::string(kClassKey) + "|", "Quelt Mail URL"},
      {std::string(kClassKey) + "|URL Protocol", ""},
      {std::string(kClassKey) + "\\DefaultIcon|", exe + ",0"},
      {std::string(kClassKey) + "\\Application|AppUserModelId", "com.queltmail.desk"},
      {std::string(kClassKey) + "\\shell\\open\\command|", "\"" + exe + "\" \"%1\""},
      {std::string(kClientKey) + "|", "Quelt Mail"},
      {std::string(kClientKey) + "\\Capabilities|ApplicationDescription",
       "Private, encrypted email"},
      {std::string(kClientKey) + "\\Capabilities\\URLAssociations|mailto", "QueltMail.Url.mailto"},
      {"Software\\RegisteredApplications|Quelt Mail", std::string(kClientKey) + "\\Capabilities"},
  };
  for (const auto& [where, text] : expected) {
    const auto bar = where.find('|');
    const auto value = get(where.substr(0, bar), where.substr(bar + 1));
    ASSERT_TRUE(value) << where;
    EXPECT_EQ(value->type, RegistryType::kString) << where;
    EXPECT_EQ(platform::registry_text(*value), text) << where;
  }

  struct Choice {
    RowValue value;
    bool is_default;
  };
  auto with_nuls = platform::registry_text_bytes("QueltMail.Url.mailto");
  with_nuls.insert(with_nuls.end(), {0, 0, 0, 0});
  const std::string key(default_mail::kUserChoiceKey);
  const std::string name(default_mail::kUserChoiceValue);
  const Choice choices[] = {
      {text_value(key, name, "QueltMail.Url.mailto"), true},
      {text_value(key, name, "queltmail.url.mailto"), true},
      {text_value(key, name, "QUELTMAIL.URL.MAILTO"), true},
      {byte_value(key, name, RegistryType::kExpandString, with_nuls), true},
      {text_value(key, name, "QueltMail.Url.mailto "), false},
      {text_value(key, name, "Other.Url.mailto"), false},
      {byte_value(key, name, RegistryType::kBinary,
                  platform::registry_text_bytes("QueltMail.Url.mailto")),
       false},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.value.text.value_or("bytes"));
    put(choice.value);
    EXPECT_EQ(answer("default_mail_app_status", "{}"),
              ok(choice.is_default ? R"({"supported":true,"is_default":true})"
                                   : R"({"supported":true,"is_default":false})"));
    EXPECT_EQ(answer("set_default_mail_app", "{}"),
              ok(choice.is_default ? R"("applied")" : R"("needs_confirmation")"));
    EXPECT_EQ(answer("clear_default_mail_app", "{}"),
              ok(choice.is_default ? R"("needs_confirmation")" : R"("applied")"));
    // One settings page for the change the user has to make, whichever way it goes.
    EXPECT_EQ(world_->handed_over(1), std::vector<std::string>{std::string(kSettingsLink)});
    EXPECT_TRUE(get_text("Software\\RegisteredApplications", kEntryName));
  }
}

// ---- downloads -------------------------------------------------------------------------------

TEST_P(FeatureCommandTable, FinishedDownloadsAreOpenedOnlyWhenTheirTypeAllows) {
  const auto report = finished("id-report", "report.pdf");
  const auto upper = finished("id-upper", "REPORT.PDF");
  const auto archive = finished("id-archive", "archive.tar.gz");
  const auto accented = finished("id-accented", "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.pdf");
  finished("id-setup", "setup.exe");
  finished("id-readme", "README");
  finished("id-page", "invoice.html");
  finished("id-gone", "gone.pdf", false);
  finished("id-gone-setup", "gone.exe", false);
  std::filesystem::create_directories(world_->folder() / "Downloads" / "folder.pdf");
  downloads_->add({"id-folder", world_->folder() / "Downloads" / "folder.pdf"});

  struct Row {
    std::string id;
    std::string reply;
    std::optional<std::filesystem::path> opened;
  };
  const std::string blocked = "file type cannot be opened from the app";
  const Row rows[] = {
      {"id-report", ok("null"), report},
      {"id-upper", ok("null"), upper},
      {"id-archive", ok("null"), archive},
      {"id-accented", ok("null"), accented},
      {"id-report", ok("null"), report},  // again: the record stays
      {"ID-REPORT", err("unknown download"), std::nullopt},
      {"never-issued", err("unknown download"), std::nullopt},
      {"id-setup", err(blocked), std::nullopt},
      {"id-readme", err(blocked), std::nullopt},
      {"id-page", err(blocked), std::nullopt},
      {"id-gone", err("file not found"), std::nullopt},
      {"id-gone-setup", err("file not found"), std::nullopt},
      {"id-folder", err("file not found"), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(answer("open_download", nlohmann::json{{"id", row.id}}.dump()), row.reply);
    const auto handed = world_->handed_over(row.opened ? 1 : 0);
    if (row.opened) {
      ASSERT_EQ(handed.size(), 1U);
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::equivalent(path_from_bytes(handed[0]), *row.opened, ec))
          << handed[0];
    } else {
      EXPECT_TRUE(handed.empty()) << handed.front();
    }
  }
}

TEST_P(FeatureCommandTable, FinishedDownloadsAreShownInTheirFolder) {
  const auto setup = finished("id-setup", "setup.exe");
  finished("id-gone", "gone.pdf", false);
  EXPECT_EQ(answer("reveal_download", R"({"id":"never-issued"})"), err("unknown download"));
  EXPECT_EQ(answer("reveal_download", R"({"id":"id-gone"})"), err("file not found"));
  EXPECT_EQ(world_->shown(0), std::vector<std::string>{});
  if (auto reason = world_->cannot_show_files()) GTEST_SKIP() << *reason;
  // A blocked type is still shown: showing runs nothing.
  EXPECT_EQ(answer("reveal_download", R"({"id":"id-setup"})"), ok("null"));
  const auto shown = world_->shown(1);
  ASSERT_EQ(shown.size(), 1U);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(path_from_bytes(shown[0]), setup, ec)) << shown[0];
}

// Where a download that the page starts lands: each proposed name, taken from the server or
// the page, becomes a file of its own in the Downloads folder, under a name that the file system
// keeps as it is, whatever the proposal holds (a stream separator, a device's name, a character
// the system refuses in names).
TEST_P(FeatureCommandTable, ADownloadLandsAsAFileOfItsOwnInTheDownloadsFolder) {
  const auto folder = world_->folder() / "Downloads";
  const std::string proposals[] = {
      "report.pdf",
      "report.pdf",
      "sub/dir/report.pdf",
      "archive.tar.gz",
      "README",
      "r\xC3\xA9sum\xC3\xA9.pdf",
      "setup.exe:x.pdf",
      "notes.txt:Zone.Identifier",
      "a:b",
      "CON",
      "con.txt",
      "NUL.pdf",
      "COM1.pdf",
      "lpt9",
      "a<b>.pdf",
      "a|b?c*.pdf",
      "say \"hi\".pdf",
      "aux.tar.gz",
  };
  // Each proposal on its own: a failed assertion ends only its own row.
  const auto land = [&](const std::string& proposal) {
    SCOPED_TRACE(proposal);
    auto destination = path_from_bytes(proposal);
    downloads::choose_download_path(folders_, world_->files(), destination);
    ASSERT_EQ(destination.parent_path(), folder) << destination;
    auto before = world_->files().list(folder);
    ASSERT_TRUE(before) << before.error().text;
    const std::string content = "the content of " + proposal;
    {
      auto file =
          world_->files().open(destination, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
      ASSERT_TRUE(file) << path_bytes(destination) << ": " << file.error().text;
      ASSERT_TRUE(world_->files().write_all(
          *file, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    }
    auto after = world_->files().list(folder);
    ASSERT_TRUE(after);
    std::vector<std::filesystem::path> added;
    for (const auto& name : *after) {
      if (std::find(before->begin(), before->end(), name) == before->end()) added.push_back(name);
    }
    // One new file, holding what was written, and the destination names that file itself.
    ASSERT_EQ(added.size(), 1U) << "the folder gained " << added.size() << " entries";
    EXPECT_EQ(added[0], destination.filename());
    std::ifstream in(folder / added[0], std::ios::binary);
    std::string back(content.size() + 1, '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    back.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(back, content);
  };
  for (const auto& proposal : proposals) land(proposal);
}

// ---- navigation ------------------------------------------------------------------------------

TEST_P(FeatureCommandTable, OutsideLinksReachTheSystemAsTheyWereGiven) {
  struct Row {
    std::string url;
    std::string reply;  // empty: success, and the handler receives the text unchanged
    bool international = false;
  };
  const Row rows[] = {
      {"https://example.invalid/page", ""},
      {"HTTPS://Mail.Example.INVALID:443/a/../%7e?q=%41#Frag", ""},
      {"mailto:", ""},
      {"mailto:someone@quelt.invalid?subject=Hi%20there&body=caf%C3%A9", ""},
      {"https://b\xC3\xBC"
       "cher.example.invalid/",
       "", true},
      {" https://example.invalid/", "url contains invalid characters"},
      {"https://example.invalid/\xC2\xA0", "url contains invalid characters"},
      {"https://", "invalid url"},
      {"https://exa%mple.invalid/", "invalid url"},
      {"quelt://notification/open?id=1", "scheme not allowed"},
      {"file:///C:/Windows/System32/calc.exe", "scheme not allowed"},
      {"javascript:alert(1)", "scheme not allowed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    if (row.international && world_->cannot_parse_international_hosts()) {
      std::cout << "[ SKIPPED  ] " << row.url << ": " << *world_->cannot_parse_international_hosts()
                << "\n";
      continue;
    }
    EXPECT_EQ(answer("open_external_url", nlohmann::json{{"url", row.url}}.dump()),
              row.reply.empty() ? ok("null") : err(row.reply));
    EXPECT_EQ(world_->handed_over(row.reply.empty() ? 1 : 0),
              row.reply.empty() ? std::vector<std::string>{row.url} : std::vector<std::string>{});
  }
}

}  // namespace quelt::testing
