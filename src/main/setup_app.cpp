/*
 * Brings the application from a running event loop to a finished main window, in a fixed order:
 * schemes, background jobs, tray, watchdog, window, size, zoom. The tray comes before the window
 * because whether it was built decides if the window may start hidden. Each boot stage is recorded
 * as it is reached, and other code compares that stage to learn whether the window exists.
 * Services that are not set are skipped. Held launches are released last, through
 * on_main_window_built.
 */
#include "main/setup_app.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "boot_guard/boot_state.hpp"
#include "main/app_main.hpp"
#include "main/settings_files.hpp"
#include "util/diagnostics.hpp"

namespace quelt::app {
namespace {

// The thread gets its own copy of the body, so `services` need not outlive it. Nothing joins it,
// and an exception leaving the body would end the process.
void start_detached(const std::function<void()>& body) {
  if (!body) {
    return;
  }
  try {
    std::thread(body).detach();
  } catch (const std::system_error& error) {
    // A missing background job never stops the launch.
    diagnostics::warn("could not start a start-up thread", error.what());
  }
}

}  // namespace

double configured_minimum_size(const std::optional<double>& value) {
  // The finite test is needed for NaN, which is not caught by `<= 0` because every ordered
  // comparison with it is false.
  if (!value || !std::isfinite(*value) || *value <= 0) {
    return 0;
  }
  return *value;
}

// The match is exact, so "--autostart=1" does not count.
bool launched_at_login(const std::vector<platform::OsString>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--autostart") {
      return true;
    }
  }
  return false;
}

Status setup_app(const shell::AppHandle& app, const ShellServices& services) {
  const auto& data = app->data();
  // The BootState must already be registered with the app, since it is used here without a test.
  auto& boot = *app->state<boot_guard::BootState>();
  data.append_boot_log("startup: setup started");

  if (auto registered =
          app->platform().deep_links.register_schemes(app->context().config.deep_link_schemes);
      !registered) {
    diagnostics::warn("deep link scheme registration failed", registered.error().text);
  }

  start_detached(services.register_mail_client_at_startup);
  start_detached(services.refresh_launch_at_login_at_startup);

  const bool at_login = launched_at_login(app->platform().process.args());
  const bool start_minimized = read_start_minimized(data);

  // Stays false when there is no tray service or when it answers false; only an error from it
  // stops the setup.
  bool tray_built = false;
  if (services.build_tray) {
    auto built = services.build_tray(app);
    if (!built) {
      return fail(std::move(built.error()));
    }
    tray_built = *built;
  }
  // All three are required. Launched at login with start minimized set but no tray, the window is
  // still shown, as there would be no icon to bring it back with.
  const bool start_hidden = at_login && start_minimized && tray_built;
  advance_boot_stage(boot, boot_guard::BootStage::kTrayReady, data);

  // Started before the window is created, so that the creation itself is watched.
  if (services.spawn_boot_watchdog) {
    services.spawn_boot_watchdog(app);
  }

  const platform::WindowConfig* main_config = nullptr;
  for (const auto& window : app->context().config.windows) {
    if (window.label == "main") {
      main_config = &window;
      break;
    }
  }
  if (main_config == nullptr) {
    return fail("main window is missing from the app configuration");
  }

  platform::WindowHandlers handlers;
  if (services.make_window_handlers) {
    handlers = services.make_window_handlers(app);
  }
  if (services.on_web_process_ended) {
    // The handlers are handed to a window the app creates, so a strong handle in them could keep
    // the app alive through itself. The callback is copied, so it does not depend on `services`.
    handlers.on_web_process_ended = [weak = std::weak_ptr<shell::App>(app),
                                     ended = services.on_web_process_ended](
                                        platform::Window& window, const std::string& reason) {
      if (auto alive = weak.lock()) ended(alive, window, reason);
    };
  }
  const bool visible = start_hidden ? false : main_config->visible;

  // Recorded before the call, so a creation that hangs leaves this as the last stage reached.
  advance_boot_stage(boot, boot_guard::BootStage::kCreatingWindow, data);
  auto window = app->create_window(*main_config, std::move(handlers), visible);
  if (!window) {
    if (services.report_startup_failure) {
      services.report_startup_failure(window.error().text);
    }
    app->exit(kExitBuildFailed);
    // Success is returned on purpose: the failure has been reported and the exit requested, while
    // an error would be handled as fatal a second time.
    return {};
  }
  // From this stage on, a later launch is no longer held but handled at once.
  advance_boot_stage(boot, boot_guard::BootStage::kWindowCreated, data);
  if (start_hidden) {
    (void)(*window)->hide();
  }

  if (services.fit_window_to_screen) {
    services.fit_window_to_screen(app, **window, configured_minimum_size(main_config->min_width),
                                  configured_minimum_size(main_config->min_height));
  }

  // Goes straight to the window and not through apply_interface_zoom, which would write the file
  // again with the value just read.
  const double zoom = read_interface_zoom(data);
  if (std::abs(zoom - kDefaultZoom) > std::numeric_limits<double>::epsilon()) {
    if (auto applied = (*window)->set_zoom(zoom); !applied) {
      diagnostics::warn("could not apply the saved interface size", applied.error().text);
    }
  }

  advance_boot_stage(boot, boot_guard::BootStage::kSetupFinished, data);
  if (services.on_main_window_built) {
    services.on_main_window_built(app);
  }
  return {};
}

}  // namespace quelt::app
