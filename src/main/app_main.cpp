/*
 * Takes the process from its entry point to the event loop. app_main first waits for a process it
 * replaces, then claims the single-instance role, and only a launch that goes on running repairs
 * leftovers, registers state and handlers, builds the context and starts the loop. The handlers
 * are set up before the application exists, so they reach it through a shared weak slot that is
 * filled once the build succeeds. Many callbacks hold `services` by reference, so it must outlive
 * the loop and the workers. Each early return carries its own exit code.
 */
#include "main/app_main.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "boot_guard/boot_state.hpp"
#include "commands/page_call.hpp"
#include "context/asset_server.hpp"
#include "context/context.hpp"
#include "default_mail/mailto_argument.hpp"
#include "downloads/completed_downloads.hpp"
#include "mail_notification/notification_argument.hpp"
#include "main/setup_app.hpp"
#include "main/shell_states.hpp"
#include "shell/app.hpp"
#include "sync_socket/sync_sockets.hpp"
#include "util/file_ops.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::app {
namespace {

constexpr std::chrono::seconds kRestartWait{15};

// Render caches of the web view, relative to the data folder, removed in this order.
constexpr std::array<std::string_view, 8> kRenderCacheFolders = {
    "EBWebView/GPUCache",
    "EBWebView/GrShaderCache",
    "EBWebView/GraphiteDawnCache",
    "EBWebView/ShaderCache",
    "EBWebView/Default/GPUCache",
    "EBWebView/Default/Code Cache",
    "EBWebView/Default/DawnGraphiteCache",
    "EBWebView/Default/DawnWebGPUCache",
};

// The facilities in the order they are registered.
constexpr std::array<std::string_view, 9> kFacilities = {
    "single-instance", "deep-link", "shell",  "clipboard-manager", "notification",
    "updater",         "process",   "dialog", "window-state",
};

// Lets a relaunched instance wait for its predecessor. Without the variable it does nothing and
// logs nothing; with it, the wait is bounded by kRestartWait and start-up goes on whatever the
// outcome.
void finish_relaunch(platform::Platform& platform, const boot_guard::DataFolder& data,
                     const ShellServices& services) {
  auto value = platform.process.env_var(kRestartVariable);
  if (!value) {
    return;
  }
  // Gone before the value is judged, so that no child process inherits it.
  platform.process.remove_env_var(kRestartVariable);
  auto pid = parse_restart_pid(*value);
  // Zero names no process to wait for, and waiting for the own process id could only run into the
  // time limit.
  if (!pid || *pid == 0 || *pid == platform.process.current_pid()) {
    return;
  }
  // Without a wait service the previous process is logged as still running, since nothing has
  // shown that it exited.
  const bool exited =
      services.wait_for_process_exit ? services.wait_for_process_exit(*pid, kRestartWait) : false;
  data.append_boot_log(exited
                           ? "restarted after a stalled launch, previous process exited"
                           : "restarted after a stalled launch, previous process is still running");
}

// Acts on two independent markers, and both may be handled in one launch. Each marker is removed
// before its work begins, so a repair that fails or is cut short is not tried again at the next
// launch unless the marker is set anew.
void repair_stalled_launch(const boot_guard::DataFolder& data, const ShellServices& services) {
  if (data.marker_exists(boot_guard::kMarkerStalled)) {
    data.remove_marker(boot_guard::kMarkerStalled);
    // A missing service becomes a failed result, so it takes the same log line as a check that
    // failed.
    auto stopped = services.stop_leftover_webview_processes
                       ? services.stop_leftover_webview_processes()
                       : Result<std::size_t>(fail("system tools are not available in this build",
                                                  ErrorKind::kUnavailable));
    data.append_boot_log(stopped
                             ? "stopped " + std::to_string(*stopped) + " leftover webview processes"
                             : std::string("could not check for leftover webview processes"));
  }
  if (data.marker_exists(boot_guard::kMarkerResetPending)) {
    data.remove_marker(boot_guard::kMarkerResetPending);
    data.append_boot_log("purging webview render caches");
    auto dir = data.app_data_dir();
    if (!dir) {
      return;
    }
    // A folder that cannot be removed does not stop the others, and the result does not affect
    // start-up.
    for (auto folder : kRenderCacheFolders) {
      (void)remove_tree(data.files(), *dir / std::filesystem::path(folder));
    }
  }
}

// Builds the context on a thread with a large stack; nothing on failure (already reported).
std::optional<context::Context> build_context_on_big_stack(platform::Platform& platform,
                                                           context::EmbeddedAssetSet assets) {
  // Three layers: the optional is empty until the builder has returned, the Result tells success
  // from failure, and the innermost value is the context.
  std::optional<Result<context::Context>> built;
  bool panicked = false;
  auto started = platform.threads.run_with_stack(kContextThreadStackBytes, [&] {
    // A standard exception becomes a flag here and does not leave the thread body. `panicked` and
    // `built` are locals of the caller, used by reference, so the thread has to finish before this
    // function reads them.
    try {
      built = context::build_app_context(std::move(assets));
    } catch (const std::exception&) {
      panicked = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 started.error().text.c_str());
    return std::nullopt;
  }
  // The order matters: `built` is tested before it is dereferenced. Only a failed Result has a
  // text to append; after an exception the message ends without one.
  if (panicked || !built || !*built) {
    std::fprintf(stderr, "the application context panicked during creation%s%s\n",
                 built && !*built ? ": " : "", built && !*built ? built->error().text.c_str() : "");
    return std::nullopt;
  }
  return std::move(**built);
}

// Connects the web views to the application: its own content and the page's command calls.
void connect_pages(platform::Platform& platform, const shell::AppHandle& app,
                   const ShellServices& services) {
  // The handlers are stored in the shell, so they hold the application weakly; a strong handle
  // there would keep it alive for as long as they are registered.
  std::weak_ptr<shell::App> weak = app;
  platform.shell.set_content_handler(
      [weak, &services](const std::string& url,
                        std::function<void(platform::ContentResponse)> respond) {
        // Owns copies of the URL and the responder, because it may run on a worker after the
        // handler has returned. Once the application is gone it ends without calling `respond`.
        auto serve = [weak, url, respond = std::move(respond)] {
          auto running = weak.lock();
          if (!running) return;
          const auto& context = running->context();
          auto response = context::serve_app_protocol_request(
              *context.assets, context.config.security, url, context::system_nonce);
          respond(platform::ContentResponse{response.status, std::move(response.headers),
                                            std::move(response.body)});
        };
        if (services.run_on_worker) {
          services.run_on_worker(std::move(serve));
        } else {
          serve();
        }
      });
  // One key per start. The shell gets it on registration and the handler checks calls against the
  // same value.
  const std::string key = commands::generate_invoke_key();
  platform::EventLoop& loop = platform.shell.event_loop();
  platform.shell.set_page_call_handler(key, [weak, key, &services, &loop](platform::PageCall call) {
    auto running = weak.lock();
    if (!running) {
      return false;
    }
    // Only JSON arguments count as large; a call that carries bytes is handled at once on this
    // thread, whatever its size.
    const bool large = !call.bytes && call.json_args.size() >= commands::kLargeArgumentBytes;
    if (!large || !services.run_on_worker) {
      return commands::handle_page_call(running, key, std::move(call),
                                        services.dispatch_plugin_command);
    }
    // Checked before the work is queued, because the `true` returned below already accepts the
    // call and a later refusal could not change that answer.
    if (!commands::is_keyed_main_frame_call(key, call)) {
      return false;
    }
    // Read on a worker, so that the window keeps painting; handled on the main thread after.
    auto held = std::make_shared<platform::PageCall>(std::move(call));
    services.run_on_worker([weak, key, held, &services, &loop] {
      auto read =
          std::make_shared<commands::ReadArguments>(commands::read_page_call_arguments(*held));
      // The call and its read arguments are held by shared pointers, so both closures can be
      // copied and the data lives until the last of them is gone. The weak handle is locked again
      // here, as the application may have ended while the worker was reading.
      loop.post([weak, key, held, read, &services] {
        if (auto alive = weak.lock()) {
          (void)commands::handle_page_call(alive, key, std::move(*held),
                                           services.dispatch_plugin_command, std::move(*read));
        }
      });
    });
    return true;
  });
}

}  // namespace

void apply_compat_mode(context::Context& context, const boot_guard::DataFolder& data) {
  if (!data.marker_exists(boot_guard::kMarkerCompatMode) || context.config.windows.empty()) {
    return;
  }
  // With "--foo" already set, the result is "--foo --disable-gpu ..."; unset or empty arguments
  // take the switches alone, without a leading space.
  auto& args = context.config.windows.front().additional_browser_args;
  if (args && !args->empty()) {
    *args += " ";
    *args += kCompatModeSwitches;
  } else {
    args = std::string(kCompatModeSwitches);
  }
  data.append_boot_log("compatibility mode active, hardware acceleration disabled");
}

std::optional<std::uint32_t> parse_restart_pid(std::string_view value) {
  if (!utf8::is_valid(value)) {
    return std::nullopt;
  }
  std::string_view digits = utf8::trim(value);
  // from_chars does not accept a plus sign, so one is removed by hand; a second one, as in "++5",
  // makes the parse fail.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The end test refuses trailing text: "12a" stops after "12". "4294967296" is out of range for
  // 32 bits and sets `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return pid;
}

int app_main(platform::Platform& platform, const boot_guard::DataFolder& data,
             const ShellServices& services, context::EmbeddedAssetSet assets) {
  data.tighten();
  data.append_boot_log("---- launch ----");
  // Comes before the single-instance claim, so that a relaunched process does not hand its launch
  // to the predecessor it is meant to replace.
  finish_relaunch(platform, data, services);

  // The running instance is asked before any repair: a launch that hands over must not stop or
  // purge the web view of the instance it hands over to.
  auto app_slot = std::make_shared<std::weak_ptr<shell::App>>();
  const auto args = platform.process.args();
  // The error_code overload does not throw; if the working folder cannot be read, an empty path is
  // forwarded.
  std::error_code cwd_error;
  const auto cwd = path_bytes(std::filesystem::current_path(cwd_error));
  // The callback is registered long before the application exists. Until the slot is filled after
  // the build, lock() yields nothing and the callback does nothing.
  auto role = platform.single_instance.claim_or_forward(
      args, cwd, [app_slot, &services](std::vector<platform::OsString> forwarded, std::string dir) {
        auto app = app_slot->lock();
        if (app && services.on_second_instance) {
          services.on_second_instance(app, std::move(forwarded), std::move(dir));
        }
      });
  if (role && *role == platform::SingleInstance::Role::kHandedOver) {
    return kExitOk;
  }
  if (role && *role == platform::SingleInstance::Role::kHandOverFailed) {
    data.append_boot_log(std::string(kHandOverFailedText));
    std::fprintf(stderr, "quelt-mail: %s\n", std::string(kHandOverFailedText).c_str());
    return kExitHandOverFailed;
  }
  // Without the single-instance facility this launch simply runs on its own.

  repair_stalled_launch(data, services);

  shell::AppBuilder builder(platform, data);
  for (auto id : kFacilities) {
    builder.facility({std::string(id), {}});
  }

  builder.manage(std::make_shared<TrayState>());
  builder.manage(std::make_shared<TrayMenuState>());
  builder.manage(std::make_shared<CloseToTrayState>());
  builder.manage(
      std::make_shared<boot_guard::BootState>(platform.clock.steady_now(), services.process_started));
  builder.manage(std::make_shared<sync_socket::SyncSockets>());
  auto pending_mailto = std::make_shared<default_mail::PendingMailto>();
  // Looks at this launch's own arguments; launches forwarded by other processes come in through
  // the callback above.
  if (auto link = default_mail::find_mailto_argument(args)) {
    pending_mailto->push(std::move(*link));
  }
  builder.manage(std::move(pending_mailto));
  builder.manage(std::make_shared<downloads::CompletedDownloads>());
  auto pending_open = std::make_shared<mail_notification::PendingNotificationOpen>();
  // Stored directly instead of through deliver_notification_open, which needs an App; there is
  // none yet, and no page to tell. A notification without an id leaves nothing to store.
  if (auto found = mail_notification::find_notification_argument(args);
      found.kind == mail_notification::NotificationArgument::Kind::kWithId) {
    pending_open->store(std::move(found.email_id));
  }
  builder.manage(std::move(pending_open));

  builder.command_handler(services.forward_command_request);
  builder.setup([&services](const shell::AppHandle& app) { return setup_app(app, services); });
  builder.window_event_handler(
      [app_slot, &services](platform::Window& window, platform::WindowEvent& event) {
        auto app = app_slot->lock();
        if (app && services.on_window_event) {
          services.on_window_event(app, window, event);
        }
      });

  auto context = build_context_on_big_stack(platform, std::move(assets));
  if (!context) {
    return kExitContextFailed;
  }
  // Has to stand between the two builds: it edits the window configuration inside the context,
  // which is then moved into the application.
  apply_compat_mode(*context, data);

  auto app = builder.build(std::move(*context));
  if (!app) {
    if (services.report_startup_failure) {
      services.report_startup_failure(app.error().text);
    }
    return kExitBuildFailed;
  }
  *app_slot = *app;
  // The content and call handlers are in place before the event loop starts.
  connect_pages(platform, *app, services);
  return builder.run(*app, [] {});
}

}  // namespace quelt::app
