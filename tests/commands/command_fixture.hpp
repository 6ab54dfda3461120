#pragma once
// An application on the memory platform with the eight managed states, a runtime and a command
// table, plus helpers to send calls and collect their replies.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "boot_guard/boot_state.hpp"
#include "commands/command_table.hpp"
#include "default_mail/command_rows.hpp"
#include "default_mail/mailto_argument.hpp"
#include "device/command_rows.hpp"
#include "downloads/command_rows.hpp"
#include "downloads/completed_downloads.hpp"
#include "launch_at_login/command_rows.hpp"
#include "mail_notification/command_rows.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/command_rows.hpp"
#include "main/settings_files.hpp"
#include "main/shell_states.hpp"
#include "navigation/command_rows.hpp"
#include "net/command_rows.hpp"
#include "net/shared_http_client.hpp"
#include "platform/memory/computer_name_memory.hpp"
#include "platform/memory/file_manager_memory.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/memory/notifications_memory.hpp"
#include "platform/tray.hpp"
#include "runtime/ordered_queue.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "support/temp_dir.hpp"
#include "sync_socket/command_rows.hpp"
#include "sync_socket/sync_sockets.hpp"
#include "translation_assets/command_rows.hpp"
#include "util/file_ops.hpp"

namespace quelt::commands::testing {

// Arguments that are bytes, not JSON: a row that takes no arguments answers them all the same.
inline const shell::CommandArgs kRawBytes = std::vector<std::uint8_t>{0x7B, 0x7D};

// What answer() gives for a success with this JSON and for a failure with this text.
inline std::string ok(const std::string& json_text) { return "ok " + json_text; }
inline std::string err(const std::string& text) { return "err " + write_string(text); }

// Replies of several calls, in arrival order, from any thread.
class ReplyLog {
 public:
  struct Entry {
    std::string call;
    shell::CommandReply reply;
  };

  shell::ReplyChannel channel(std::string call) {
    return shell::ReplyChannel([this, call = std::move(call)](shell::CommandReply reply) {
      std::lock_guard<std::mutex> hold(mutex_);
      entries_.push_back(Entry{call, std::move(reply)});
      changed_.notify_all();
    });
  }

  // A reply that never comes fails its test after this bound; it is far above what any command
  // takes on a loaded machine (PBKDF2 at its iteration limit beside a parallel sanitizer run).
  static constexpr std::chrono::seconds kReplyBound{120};

  // The replies so far, after waiting (up to kReplyBound) until there are `count`.
  std::vector<Entry> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, kReplyBound, [&] { return entries_.size() >= count; });
    return entries_;
  }

  std::size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  Status set_visible(bool visible) override { return record("visible:" + std::to_string(visible)); }
  Status set_tooltip(std::string_view tooltip) override {
    return record("tooltip:" + std::string(tooltip));
  }
  Status set_image(std::span<const std::uint8_t> png) override {
    return record("image:" + std::to_string(png.size()));
  }

  std::vector<std::string> calls;
  std::optional<std::string> refuse;

 private:
  Status record(std::string call) {
    calls.push_back(std::move(call));
    if (refuse) {
      return fail(*refuse, ErrorKind::kUnavailable);
    }
    return {};
  }
};

class FakeMenuEntry final : public platform::MenuEntry {
 public:
  Status set_text(std::string_view new_text) override {
    attempts.push_back(std::string(new_text));
    if (refuse) {
      return fail("menu item is gone", ErrorKind::kUnavailable);
    }
    text = new_text;
    return {};
  }

  std::string text = "default";
  std::vector<std::string> attempts;
  bool refuse = false;
};

class CommandFixture : public ::testing::Test {
 protected:
  explicit CommandFixture(bool register_states = true) {
    platform_.folders.local = tmp_.path();
    shell::AppBuilder builder(ports_, data_);
    if (register_states) {
      tray = &builder.manage(std::make_shared<app::TrayState>());
      menu = &builder.manage(std::make_shared<app::TrayMenuState>());
      close_to_tray = &builder.manage(std::make_shared<app::CloseToTrayState>());
      boot = &builder.manage(std::make_shared<boot_guard::BootState>(platform_.clock.steady_now()));
      sockets = &builder.manage(std::make_shared<sync_socket::SyncSockets>());
      mailto = &builder.manage(std::make_shared<default_mail::PendingMailto>());
      downloads = &builder.manage(std::make_shared<downloads::CompletedDownloads>());
      notification =
          &builder.manage(std::make_shared<mail_notification::PendingNotificationOpen>());
    }
    app_ = builder.build(context::Context{}).value();
    window = std::make_shared<platform::memory::MemoryWindow>("main");
  }

  ~CommandFixture() override { runtime_.shutdown(); }

  // The table is built on first use, so a test can set `apply_unread_badge` and `replaced`
  // first.
  CommandTable& table() {
    if (!table_) {
      table_.emplace(runtime_, rows());
    }
    return *table_;
  }

  // The rows of every feature, as the composition root concatenates them, with the rows of
  // `replaced` in place of the program's own.
  std::vector<CommandRow> rows() {
    std::vector<CommandRow> all;
    const auto add = [&all](std::vector<CommandRow> feature) {
      std::move(feature.begin(), feature.end(), std::back_inserter(all));
    };
    add(app::command_rows(
        app::ShellCommandPorts{data_, platform_.process, platform_.registry, apply_unread_badge,
                               [this] { return sandbox_status; }, settings_queue_}));
    add(navigation::command_rows(platform_.opener));
    add(default_mail::command_rows(default_mail::MailClientPorts{
        platform_.registry, platform_.process, platform_.opener, "com.queltmail.desk"}));
    add(mail_notification::command_rows(mail_notification::NotificationPorts{
        notifications, platform_.process, "com.queltmail.desk"}));
    add(downloads::command_rows(
        downloads::DownloadCommandPorts{file_manager, platform_.opener, system_file_ops()}));
    add(launch_at_login::command_rows(
        launch_at_login::LaunchAtLoginPorts{platform_.registry, platform_.process,
                                            [this] { return app::read_start_minimized(data_); }}));
    add(sync_socket::command_rows(offline_sync_sockets()));
    add(net::command_rows(http_));
    add(translation_assets::command_rows(http_));
    add(device::command_rows(device_, computer_name_, store_queue_));
    for (const auto& replacement : replaced) {
      for (auto& row : all) {
        if (row.name == replacement.name) {
          row = replacement;
        }
      }
    }
    return all;
  }

  // The sync socket's TLS configuration never builds here either: no open reaches a network.
  static sync_socket::SyncSocketSettings offline_sync_sockets() {
    sync_socket::SyncSocketSettings settings;
    settings.build_tls = []() -> Result<std::shared_ptr<const net::TlsConfig>> {
      return fail("pin must be 32 bytes", ErrorKind::kInternal);
    };
    return settings;
  }

  shell::CommandRequest request(std::string name, shell::CommandArgs args,
                                shell::ReplyChannel reply) {
    shell::CommandRequest call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.caller.window = window;
    call.caller.window_label = window->label();
    call.caller.webview_label = window->label();
    call.caller.page_url = window->url;
    call.caller.is_webview_window = webview_window;
    call.app = app_;
    call.reply = std::move(reply);
    return call;
  }

  // Dispatches a call and answers whether it was handled; the reply goes to `replies`.
  bool send(const std::string& name, shell::CommandArgs args, const std::string& tag = {}) {
    return table().dispatch_command(
        request(name, std::move(args), replies.channel(tag.empty() ? name : tag)));
  }
  bool send(const std::string& name, const char* args_json, const std::string& tag = {}) {
    return send(name, shell::CommandArgs(nlohmann::json::parse(args_json)), tag);
  }

  // Dispatches a call and waits for its reply: "ok <json>" or "err <json>" (raw bytes: "bytes
  // <text>"); "unhandled" when the name is not a command.
  std::string answer(const std::string& name, shell::CommandArgs args) {
    const std::size_t before = replies.size();
    if (!send(name, std::move(args))) {
      return "unhandled";
    }
    auto all = replies.wait_for(before + 1);
    if (all.size() <= before) {
      return "no reply";
    }
    const auto& reply = all[before].reply;
    if (reply.raw_bytes) {
      return "bytes " + reply.body;
    }
    return (reply.ok ? "ok " : "err ") + reply.body;
  }
  std::string answer(const std::string& name, const char* args_json) {
    return answer(name, shell::CommandArgs(nlohmann::json::parse(args_json)));
  }

  // The boot-log messages without their time stamps.
  std::vector<std::string> boot_log() const {
    std::vector<std::string> lines;
    std::ifstream in(tmp_.path() / "com.queltmail.desk" / "boot.log");
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
  }

  quelt::testing::TempDir tmp_;
  platform::memory::MemoryPlatform platform_;
  platform::Platform ports_ = platform_.ports();
  boot_guard::DataFolder data_{platform_.folders, platform_.clock, "com.queltmail.desk"};
  device::DeviceContext device_{platform_.credentials, "com.queltmail.desk", data_,
                                platform_.random, system_file_ops()};
  platform::memory::MemoryComputerName computer_name_{{"fixture-host"}};
  shell::AppHandle app_;
  // Rows a test puts in place of the program's rows of the same name.
  std::vector<CommandRow> replaced;
  std::function<Status(shell::App&, platform::Window&, std::uint32_t)> apply_unread_badge;
  platform::memory::MemoryNotifications notifications;
  platform::memory::MemoryFileManager file_manager;
  // What the platform decided about the web sandbox.
  SandboxStatus sandbox_status;
  ReplyLog replies;
  std::shared_ptr<platform::memory::MemoryWindow> window;
  bool webview_window = true;

  app::TrayState* tray = nullptr;
  app::TrayMenuState* menu = nullptr;
  app::CloseToTrayState* close_to_tray = nullptr;
  boot_guard::BootState* boot = nullptr;
  sync_socket::SyncSockets* sockets = nullptr;
  default_mail::PendingMailto* mailto = nullptr;
  downloads::CompletedDownloads* downloads = nullptr;
  mail_notification::PendingNotificationOpen* notification = nullptr;

  // The device commands' queue, as the program has one; shut down before the device context
  // and the reply log go away.
  std::shared_ptr<runtime::OrderedQueue> store_queue_ = std::make_shared<runtime::OrderedQueue>();
  std::shared_ptr<runtime::OrderedQueue> settings_queue_ =
      std::make_shared<runtime::OrderedQueue>();

 private:
  std::optional<CommandTable> table_;

 protected:
  // Last: destroyed first, so tasks it drops still find the table and the reply log.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  // The service's client: its TLS configuration never builds here, so no command of these
  // tests reaches a network; requests fail with the build's text after their own checks.
  net::SharedHttpClient http_{
      runtime_.executor(), [] {
        net::SharedHttpClientSettings settings;
        settings.build_tls = []() -> Result<std::shared_ptr<const net::TlsConfig>> {
          return fail("pin must be 32 bytes", ErrorKind::kInternal);
        };
        return settings;
      }()};
};

}  // namespace quelt::commands::testing
