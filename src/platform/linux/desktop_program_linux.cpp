/*
 * Builds the Linux ports, the worker runtime and the command table as locals of one function and
 * runs the program over them until app_main returns its exit code. The shared code reaches the
 * ports through one bundle and the rest through the callbacks in the services. Some of these
 * callbacks hold locals by reference, so they may run only while app_main does. The order of
 * declaration matters, because locals are destroyed in reverse.
 */
#include "platform/linux/desktop_program_linux.hpp"

#include <cstdlib>

#include "boot_guard/data_folder.hpp"
#include "context/identity.hpp"
#include "context/web_assets.hpp"
#include "device/crypto/system_random.hpp"
#include "main/app_main.hpp"
#include "main/commands/available_bodies.hpp"
#include "main/commands/command_table.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include "main/builtin_commands.hpp"
#include "platform/linux/deep_links_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/system_basics_linux.hpp"
#include "platform/linux/system_opener_linux.hpp"
#include "navigation/navigation_policy.hpp"
#include "window_fit/window_fit.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kContentScheme = "quelt-app";

// Used until the single-instance facility exists in this build: every launch runs on its own.
class UnavailableSingleInstance final : public SingleInstance {
 public:
  // Fails instead of naming a role and drops the callback, so no later launch is handed to this
  // process here and release() has nothing to give up.
  Result<Role> claim_or_forward(const std::vector<OsString>&, const std::string&,
                                std::function<void(std::vector<OsString>, std::string)>) override {
    return fail("single instance is not available in this build", ErrorKind::kUnavailable);
  }
  void release() override {}
};

}  // namespace

int run_desktop_program(int argc, char** argv, const DesktopProgramOptions& options) {
  SystemClock clock;
  XdgFolders folders;
  LinuxProcess process(argc, argv);
  PosixThreads threads;
  DesktopEntryDeepLinks deep_links(
      process, std::string(context::kAppIdentifier), std::string(context::kProductName));
  UnavailableSingleInstance single_instance;
  LinuxSystemOpener opener;
  device::SystemRandom random;

  boot_guard::DataFolder data(folders, clock, std::string(context::kAppIdentifier));
  const auto data_dir = data.app_data_dir();
  // Without a data folder the shell gets an empty path; the failure is not reported here and the
  // start goes on.
  GtkShellHost shell(kContentScheme, data_dir ? *data_dir / "EBWebView" : std::filesystem::path());

  // Runs before app_main, so a test can change the shell before the program uses it.
  if (options.customize_for_testing) {
    options.customize_for_testing(shell);
  }

  Platform ports{shell, clock, folders, process, threads, deep_links, single_instance, opener, random};
  // The runtime of the task commands; reset after the event loop, before the table and the
  // shell it replies through go away.
  auto tasks = std::make_unique<runtime::Runtime>();
  commands::CommandTable command_table(*tasks, commands::available_command_bodies());

  app::ShellServices services;
  services.forward_command_request = command_table.forward_command_request();
  // Content requests are decoded on the workers; the shell finishes them on the main thread.
  services.run_on_worker = [&tasks](std::function<void()> work) {
    // post only queues the work and returns at once, even on a worker thread, so the caller does
    // not wait for the decoding.
    boost::asio::post(tasks->executor(), std::move(work));
  };
  // Declared in this scope because the dispatch callback below refers to it and is called
  // throughout app_main.
  const app::BuiltinCommands builtins(
      [&tasks](std::function<void()> work) { tasks->post_blocking(std::move(work)); });
  services.dispatch_plugin_command = [&builtins](std::string_view group, std::string_view command,
                                                 shell::CommandRequest& request) {
    return builtins.dispatch(group, command, request);
  };
  services.make_window_handlers = [](const shell::AppHandle& app) {
    WindowHandlers handlers;
    navigation::install_navigation_handlers(handlers, app->platform().shell);
    return handlers;
  };
  services.fit_window_to_screen = [](const shell::AppHandle&, Window& window, std::uint32_t min_width,
                                     std::uint32_t min_height) {
    window_fit::fit_window_to_screen(window, min_width, min_height);
  };
  const int code = app::app_main(ports, data, services, web_assets::embedded_asset_set());
  // From here `tasks` is null, and the callbacks that go through it must no longer be called.
  tasks.reset();
  return code;
}

}  // namespace quelt::platform::linux_adapter
