#include "platform/linux/program/desktop_program_linux.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "boot_guard/data_folder.hpp"
#include "commands/command_table.hpp"
#include "context/identity.hpp"
#include "context/web_assets.hpp"
#include "default_mail/command_rows.hpp"
#include "default_mail/mail_client.hpp"
#include "device/command_rows.hpp"
#include "device/crypto/system_random.hpp"
#include "device/storage/device_context.hpp"
#include "downloads/command_rows.hpp"
#include "downloads/download_handler.hpp"
#include "launch_at_login/command_rows.hpp"
#include "launch_at_login/launch_at_login.hpp"
#include "mail_notification/command_rows.hpp"
#include "mail_notification/mail_notifications.hpp"
#include "main/app_main.hpp"
#include "main/builtin_commands.hpp"
#include "main/command_rows.hpp"
#include "main/settings_files.hpp"
#include "main/shell_behaviour.hpp"
#include "main/unread_badge.hpp"
#include "navigation/command_rows.hpp"
#include "navigation/navigation_policy.hpp"
#include "net/command_rows.hpp"
#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/browser_switches_linux.hpp"
#include "platform/linux/clipboard_linux.hpp"
#include "platform/linux/computer_name_linux.hpp"
#include "platform/linux/credential_store_linux.hpp"
#include "platform/linux/dbus_application_linux.hpp"
#include "platform/linux/deep_links_linux.hpp"
#include "platform/linux/dialog_helper_linux.hpp"
#include "platform/linux/dialogs_linux.hpp"
#include "platform/linux/file_manager_linux.hpp"
#include "platform/linux/launcher_badge_linux.hpp"
#include "platform/linux/notifications_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"
#include "platform/linux/processes_linux.hpp"
#include "platform/linux/registry_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/single_instance_linux.hpp"
#include "platform/linux/system_basics_linux.hpp"
#include "platform/linux/system_opener_linux.hpp"
#include "platform/linux/system_tools_linux.hpp"
#include "platform/linux/tray_linux.hpp"
#include "platform/linux/web_sandbox_linux.hpp"
#include "platform/linux/window_state_linux.hpp"
#include "platform/linux/zone_mark_linux.hpp"
#include "runtime/ordered_queue.hpp"
#include "runtime/runtime.hpp"
#include "sync_socket/command_rows.hpp"
#include "translation_assets/command_rows.hpp"
#include "util/diagnostics.hpp"
#include "util/file_ops.hpp"
#include "util/own_files.hpp"
#include "window_fit/window_fit.hpp"

#include <boost/asio/post.hpp>

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kContentScheme = "quelt-app";

// Taken while the executable's static objects are built, before main: the start of the
// program's own code, which the first-paint line of the boot log counts from.
const std::chrono::steady_clock::time_point kProcessStarted = std::chrono::steady_clock::now();

// Used when the private runtime folder cannot be made: every launch then runs on its own.
class UnavailableSingleInstance final : public SingleInstance {
 public:
  Result<Role> claim_or_forward(const std::vector<OsString>&, const std::string&,
                                std::function<void(std::vector<OsString>, std::string)>) override {
    return fail("single instance is not available in this build", ErrorKind::kUnavailable);
  }
  void release() override {}
};

// The detached start-up threads borrow ports that this function owns; before they go away,
// the program waits a little for a thread still at work (a registration runs a desktop tool).
class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  std::function<void()> wrap(std::function<void()> job) {
    return [this, job = std::move(job)] {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ++running_;
      }
      job();
      std::lock_guard<std::mutex> hold(mutex_);
      --running_;
      done_.notify_all();
    };
  }

  ~BackgroundJobs() {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait_for(hold, kGrace, [this] { return running_ == 0; });
  }

 private:
  static constexpr auto kGrace = std::chrono::seconds(15);
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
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

// The probe on a thread of its own; where no thread can be started, in place when asked.
std::future<WebSandboxDecision> start_sandbox_probe(const std::filesystem::path& bubblewrap) {
  auto probe = [bubblewrap] { return decide_web_sandbox(bubblewrap); };
  try {
    return std::async(std::launch::async, probe);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, probe);
  }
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
  SecretServiceCredentialStore credentials(identifier + ".Credential");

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
  // The sandbox probe starts a bubblewrap and waits for it (tens of milliseconds): it runs
  // beside the rest of the set-up and is waited for where its answer is first needed. Started
  // after the last change to the environment, which its child inherits.
  const std::shared_future<WebSandboxDecision> sandbox =
      start_sandbox_probe(options.bubblewrap).share();
  const auto executable = process.executable_path();
  GtkShellHost shell(
      kContentScheme, web_data_dir,
      executable ? executable->parent_path() / kWebExtensionFolder : std::filesystem::path());
  if (options.allow_automation_for_testing) {
    shell.allow_automation_for_testing();
  }

  const auto runtime = private_runtime_folder(identifier);
  std::unique_ptr<SingleInstance> single_instance;
  UnixSingleInstance* claimed_instance = nullptr;
  if (runtime) {
    auto unix_instance =
        std::make_unique<UnixSingleInstance>(shell, *runtime, launch_activation_token());
    unix_instance->set_activation_handler(
        [&shell](const std::string& token) { shell.set_activation_token(token); });
    claimed_instance = unix_instance.get();
    single_instance = std::move(unix_instance);
  } else {
    diagnostics::warn("single instance is unavailable", runtime.error().text);
    single_instance = std::make_unique<UnavailableSingleInstance>();
  }
  GtkDialogs dialogs(shell, executable ? std::optional(*executable) : std::nullopt);
  const auto roaming = folders.roaming_app_data();
  if (roaming) {
    tighten_own_folder(*roaming / identifier);  // the registry emulation and the window state
  }
  LinuxRegistry registry(
      user_registry_options(roaming, identifier, std::string(context::kProductName),
                            std::string(default_mail::kProgId)),
      processes);
  BackgroundJobs background_jobs;  // after the ports it waits for, so destroyed before them
  GtkWindowState window_state(roaming ? std::optional(*roaming / identifier / ".window-state.json")
                                      : std::nullopt);
  // The desktop activating the program's entry (a click on one of its notifications, a link):
  // a later launch with the links as its arguments. Offered on the bus once the main window
  // exists, so that the launch finds it; until then the bus holds an activation back.
  DbusApplication bus_application(
      identifier, [claimed_instance, &process](std::vector<std::string> uris, std::string token) {
        if (claimed_instance == nullptr) return;
        ForwardedLaunch launch;
        const auto own = process.args();
        launch.args.push_back(own.empty() ? std::string() : own.front());
        std::move(uris.begin(), uris.end(), std::back_inserter(launch.args));
        std::error_code ec;
        launch.cwd = std::filesystem::current_path(ec).string();
        if (is_valid_activation_token(token)) launch.activation_token = std::move(token);
        claimed_instance->hand_on(std::move(launch));
      });
  shell.set_window_built_hook(
      [&window_state, &bus_application](const std::string& label, void* gtk_window) {
        window_state.attach(label, static_cast<GtkWindow*>(gtk_window));
        if (label == "main") bus_application.start();
      });
  AppIndicatorTrayHost tray(runtime ? *runtime / "icons" : std::filesystem::path());
  LauncherEntryBadge badge(identifier + ".desktop");
  DbusNotifications notifications{std::string(context::kProductName),
                                  options.entry_activating_notification_servers_for_testing};
  notifications.set_activation_handler(
      mail_notification::notification_click_launcher(process, processes));
  DbusFileManager file_manager;
  XattrZoneMark zone_mark;
  const mail_notification::NotificationPorts notification_ports{notifications, process, identifier};

  if (options.customize_for_testing) {
    options.customize_for_testing(shell);
  }

  Platform ports{shell,  clock,  folders,   process,     threads, deep_links, *single_instance,
                 opener, random, clipboard, credentials, registry};
  boot_guard::RecoveryTexts texts;
  texts.engine = boot_guard::RecoveryTexts::Engine::kWebKitGtk;  // the dialogs name this engine
  app::ShellBehaviour behaviour(
      ports, data,
      app::ShellBehaviourPorts{dialogs, processes, system_tools, window_state, tray, badge},
      std::move(texts));
  // The runtime of the task commands; reset after the event loop, before the table and the
  // shell it replies through go away.
  auto tasks = std::make_unique<runtime::Runtime>();
  // The device's key storage: the data folder with boot.log, credentials of this application.
  device::DeviceContext device{credentials, identifier, data, random, system_file_ops()};
  // The device commands wait on the Secret Service (and on its prompts) here, one at a time in
  // the order of the calls, never on the main thread.
  auto store_queue = std::make_shared<runtime::OrderedQueue>();
  // The settings commands that read the registry wait on its lock and the disk here, in order.
  auto settings_queue = std::make_shared<runtime::OrderedQueue>();
  LinuxComputerName computer_name;
  // The process's one HTTP client (pinned TLS, compiled-in anchors and pins). Its connections
  // belong to the runtime's io_context, so it is released after the runtime has stopped and
  // before the runtime is destroyed.
  net::SharedHttpClientSettings http_settings;
  if (options.service_route_for_testing) {
    http_settings.client.connect_override = options.service_route_for_testing->connect_override;
    http_settings.build_tls = options.service_route_for_testing->build_tls;
  }
  auto http = std::make_unique<net::SharedHttpClient>(tasks->executor(), std::move(http_settings));
  // The 57 commands: each feature's rows, concatenated.
  // Waited for when the web context is made, after the toolkit has started meanwhile.
  shell.set_web_sandbox([sandbox] { return sandbox.get().enabled(); });
  std::vector<commands::CommandRow> rows;
  const auto add = [&rows](std::vector<commands::CommandRow> feature) {
    std::move(feature.begin(), feature.end(), std::back_inserter(rows));
  };
  add(app::command_rows(
      app::ShellCommandPorts{data, process, registry,
                             [&behaviour](shell::App& app, Window& window, std::uint32_t count) {
                               return app::apply_unread_badge(app, window, count, behaviour);
                             },
                             [sandbox] { return sandbox_status(sandbox.get()); }, settings_queue}));
  add(navigation::command_rows(opener));
  const default_mail::MailClientPorts mail_client{registry, process, opener, identifier};
  add(default_mail::command_rows(mail_client));
  add(mail_notification::command_rows(notification_ports));
  add(downloads::command_rows(downloads::DownloadCommandPorts{file_manager, opener, data.files()}));
  add(launch_at_login::command_rows(launch_at_login::LaunchAtLoginPorts{
      registry, process, [&data] { return app::read_start_minimized(data); }}));
  sync_socket::SyncSocketSettings sync_settings;
  if (options.service_route_for_testing) {
    sync_settings.connect_override = options.service_route_for_testing->connect_override;
    sync_settings.build_tls = options.service_route_for_testing->build_tls;
  }
  add(sync_socket::command_rows(std::move(sync_settings)));
  add(net::command_rows(*http));
  add(translation_assets::command_rows(*http));
  add(device::command_rows(device, computer_name, store_queue));
  commands::CommandTable command_table(*tasks, std::move(rows));

  app::ShellServices services;
  services.process_started = kProcessStarted;
  services.forward_command_request = command_table.forward_command_request();
  // Content requests are decoded on the workers; the shell finishes them on the main thread.
  services.run_on_worker = [&tasks](std::function<void()> work) {
    boost::asio::post(tasks->executor(), std::move(work));
  };
  app::BuiltinServices builtin_services;
  builtin_services.run_blocking = [&tasks](std::function<void()> work) {
    tasks->post_blocking(std::move(work));
  };
  builtin_services.current_deep_link = [&behaviour]() -> std::optional<std::string> {
    auto link = behaviour.current_deep_link().lock();
    return link ? **link : std::nullopt;
  };
  builtin_services.restart = [&behaviour] { behaviour.recovery().restart_application(); };
  builtin_services.notification_permission = [&notification_ports] {
    return mail_notification::notification_permission_granted(notification_ports);
  };
  builtin_services.show_notification = [&notification_ports](std::string title, std::string body) {
    return mail_notification::show_plain_notification(notification_ports, std::move(title),
                                                      std::move(body));
  };
  const app::BuiltinCommands builtins(std::move(builtin_services));
  services.dispatch_plugin_command = [&builtins](std::string_view group, std::string_view command,
                                                 shell::CommandRequest& request) {
    return builtins.dispatch(group, command, request);
  };
  behaviour.install(services);
  services.register_mail_client_at_startup = background_jobs.wrap(
      [mail_client] { default_mail::register_mail_client_at_startup(mail_client); });
  services.refresh_launch_at_login_at_startup = background_jobs.wrap([&registry, &process] {
    launch_at_login::refresh_launch_at_login_at_startup(registry, process);
  });
  services.make_window_handlers = [&zone_mark](const shell::AppHandle& app) {
    WindowHandlers handlers;
    navigation::install_navigation_handlers(handlers, app->platform().shell);
    downloads::install_download_handler(handlers, app, zone_mark);
    return handlers;
  };
  services.fit_window_to_screen = [](const shell::AppHandle&, Window& window, double min_width,
                                     double min_height) {
    window_fit::fit_window_to_screen(window, min_width, min_height);
  };
  const int code = app::app_main(ports, data, services, web_assets::embedded_asset_set());
  // A store call may still wait for the service or a prompt: it ends now, with a failure that
  // writes nothing, and the calls behind it are dropped.
  credentials.interrupt();
  store_queue->shutdown();
  settings_queue->shutdown();
  tasks->shutdown();
  // Once this process has gone, a click reaches the program only where the server starts the
  // notification's entry and the bus can start the program for it; anywhere else a
  // notification left on screen would do nothing when clicked.
  if (!notifications.server_activates_entries() || !bus_can_activate(identifier, false)) {
    notifications.close_all_shown();
  }
  http.reset();
  tasks.reset();
  return code;
}

}  // namespace quelt::platform::linux_adapter
