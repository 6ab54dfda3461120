#include "platform/linux/program/desktop_program_linux.hpp"

#include <cstdlib>
#include <memory>

#include "boot_guard/data_folder.hpp"
#include "commands/command_table.hpp"
#include "context/identity.hpp"
#include "context/web_assets.hpp"
#include "default_mail/command_rows.hpp"
#include "device/command_rows.hpp"
#include "device/crypto/system_random.hpp"
#include "downloads/command_rows.hpp"
#include "launch_at_login/command_rows.hpp"
#include "mail_notification/command_rows.hpp"
#include "main/app_main.hpp"
#include "main/builtin_commands.hpp"
#include "main/command_rows.hpp"
#include "main/shell_behaviour.hpp"
#include "main/unread_badge.hpp"
#include "navigation/command_rows.hpp"
#include "navigation/navigation_policy.hpp"
#include "net/command_rows.hpp"
#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/browser_switches_linux.hpp"
#include "platform/linux/clipboard_linux.hpp"
#include "platform/linux/deep_links_linux.hpp"
#include "platform/linux/dialog_helper_linux.hpp"
#include "platform/linux/dialogs_linux.hpp"
#include "platform/linux/launcher_badge_linux.hpp"
#include "platform/linux/processes_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/single_instance_linux.hpp"
#include "platform/linux/system_basics_linux.hpp"
#include "platform/linux/system_opener_linux.hpp"
#include "platform/linux/system_tools_linux.hpp"
#include "platform/linux/tray_linux.hpp"
#include "platform/linux/web_sandbox_linux.hpp"
#include "platform/linux/window_state_linux.hpp"
#include "runtime/runtime.hpp"
#include "sync_socket/command_rows.hpp"
#include "util/diagnostics.hpp"
#include "window_fit/window_fit.hpp"

#include <boost/asio/post.hpp>

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kContentScheme = "quelt-app";

// Used when the private runtime folder cannot be made: every launch then runs on its own.
class UnavailableSingleInstance final : public SingleInstance {
 public:
  Result<Role> claim_or_forward(const std::vector<OsString>&, const std::string&,
                                std::function<void(std::vector<OsString>, std::string)>) override {
    return fail("single instance is not available in this build", ErrorKind::kUnavailable);
  }
  void release() override {}
};

commands::SandboxStatus sandbox_status(const WebSandboxDecision& decision) {
  using Reason = commands::SandboxReason;
  commands::SandboxStatus status;
  status.enabled = decision.enabled();
  switch (decision.outcome) {
    case WebSandboxOutcome::kOn:
      status.reason = Reason::kPlatformDefault;
      break;
    case WebSandboxOutcome::kDisabledByEnvironment:
      status.reason = Reason::kDisabledByEnvironment;
      break;
    case WebSandboxOutcome::kBwrapMissing:
      status.reason = Reason::kBwrapMissing;
      break;
    case WebSandboxOutcome::kBwrapFailed:
      status.reason = Reason::kBwrapFailed;
      break;
    case WebSandboxOutcome::kBwrapTimedOut:
      status.reason = Reason::kBwrapTimedOut;
      break;
  }
  if (!decision.detail.empty()) status.detail = decision.detail;
  return status;
}

}  // namespace

int run_desktop_program(int argc, char** argv, const DesktopProgramOptions& options) {
  const std::string identifier(context::kAppIdentifier);
  set_program_identity(identifier);
  // The watchdog's dialogs run in a process of their own: nothing else of the program starts.
  if (auto code = run_dialog_mode(argc, argv)) {
    return *code;
  }
  // First of all: what a restart hands on is the environment this process was started with.
  LinuxProcesses processes;
  SystemClock clock;
  XdgFolders folders;
  LinuxProcess process(argc, argv);
  PosixThreads threads;
  DesktopEntryDeepLinks deep_links(process, identifier, std::string(context::kProductName));
  LinuxSystemOpener opener;
  device::SystemRandom random;
  GtkClipboard clipboard;

  boot_guard::DataFolder data(folders, clock, identifier);
  // Decided once, before any thread runs: the web process reads it when it starts, and a
  // restart starts from the launch environment and decides afresh.
  if (data.marker_exists(boot_guard::kMarkerCompatMode)) {
    set_compat_renderer_environment();
  }
  const auto data_dir = data.app_data_dir();
  const auto web_data_dir = data_dir ? *data_dir / "EBWebView" : std::filesystem::path();
  // Before any thread or web view starts: the helpers inherit the profile marker.
  LinuxSystemTools system_tools(web_data_dir);
  GtkShellHost shell(kContentScheme, web_data_dir);
  const WebSandboxDecision sandbox = decide_web_sandbox(options.bubblewrap);
  shell.set_web_sandbox(sandbox.enabled());

  const auto runtime = private_runtime_folder(identifier);
  std::unique_ptr<SingleInstance> single_instance;
  if (runtime) {
    auto unix_instance =
        std::make_unique<UnixSingleInstance>(shell, *runtime, launch_activation_token());
    unix_instance->set_activation_handler(
        [&shell](const std::string& token) { shell.set_activation_token(token); });
    single_instance = std::move(unix_instance);
  } else {
    diagnostics::warn("single instance is unavailable", runtime.error().text);
    single_instance = std::make_unique<UnavailableSingleInstance>();
  }
  GtkDialogs dialogs(shell, process.executable_path());
  const auto roaming = folders.roaming_app_data();
  GtkWindowState window_state(roaming ? std::optional(*roaming / identifier / ".window-state.json")
                                      : std::nullopt);
  shell.set_window_built_hook([&window_state](const std::string& label, void* gtk_window) {
    window_state.attach(label, static_cast<GtkWindow*>(gtk_window));
  });
  AppIndicatorTrayHost tray(runtime ? *runtime / "icons" : std::filesystem::path());
  LauncherEntryBadge badge(identifier + ".desktop");

  if (options.customize_for_testing) {
    options.customize_for_testing(shell);
  }

  Platform ports{shell,  clock,  folders,  process, threads, deep_links, *single_instance,
                 opener, random, clipboard};
  app::ShellBehaviour behaviour(
      ports, data,
      app::ShellBehaviourPorts{dialogs, processes, system_tools, window_state, tray, badge});
  // The runtime of the task commands; reset after the event loop, before the table and the
  // shell it replies through go away.
  auto tasks = std::make_unique<runtime::Runtime>();
  // The 57 commands: each feature's rows, concatenated.
  std::vector<commands::CommandRow> rows;
  const auto add = [&rows](std::vector<commands::CommandRow> feature) {
    std::move(feature.begin(), feature.end(), std::back_inserter(rows));
  };
  add(app::command_rows(
      app::ShellCommandPorts{data, process,
                             [&behaviour](shell::App& app, Window& window, std::uint32_t count) {
                               return app::apply_unread_badge(app, window, count, behaviour);
                             },
                             sandbox_status(sandbox)}));
  add(navigation::command_rows(opener));
  add(default_mail::command_rows());
  add(mail_notification::command_rows());
  add(downloads::command_rows());
  add(launch_at_login::command_rows());
  add(sync_socket::command_rows());
  add(net::command_rows());
  add(device::command_rows());
  commands::CommandTable command_table(*tasks, std::move(rows));

  app::ShellServices services;
  services.forward_command_request = command_table.forward_command_request();
  // Content requests are decoded on the workers; the shell finishes them on the main thread.
  services.run_on_worker = [&tasks](std::function<void()> work) {
    boost::asio::post(tasks->executor(), std::move(work));
  };
  const app::BuiltinCommands builtins(app::BuiltinServices{
      [&tasks](std::function<void()> work) { tasks->post_blocking(std::move(work)); },
      [&behaviour]() -> std::optional<std::string> {
        auto link = behaviour.current_deep_link().lock();
        return link ? **link : std::nullopt;
      },
      [&behaviour] { behaviour.recovery().restart_application(); }});
  services.dispatch_plugin_command = [&builtins](std::string_view group, std::string_view command,
                                                 shell::CommandRequest& request) {
    return builtins.dispatch(group, command, request);
  };
  behaviour.install(services);
  services.make_window_handlers = [](const shell::AppHandle& app) {
    WindowHandlers handlers;
    navigation::install_navigation_handlers(handlers, app->platform().shell);
    return handlers;
  };
  services.fit_window_to_screen = [](const shell::AppHandle&, Window& window,
                                     std::uint32_t min_width, std::uint32_t min_height) {
    window_fit::fit_window_to_screen(window, min_width, min_height);
  };
  const int code = app::app_main(ports, data, services, web_assets::embedded_asset_set());
  tasks.reset();
  return code;
}

}  // namespace quelt::platform::linux_adapter
