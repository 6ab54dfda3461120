#pragma once
// The composition root of the Linux desktop program: builds the real ports, wires the features
// and runs start-up. The executable's main() calls it; end-to-end probes call it with a hook.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/tls_config.hpp"
#include "net/tls_connector.hpp"
#include "platform/linux/web_sandbox_linux.hpp"
#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// The test build's road to the loopback test service: where connections to the service's hosts
// go, and the trust (the test's own anchor and pin) they are verified against. The release
// executable never sets it, and nothing it reads at run time can.
struct ServiceRouteForTesting {
  net::ConnectOverride connect_override;
  std::function<Result<std::shared_ptr<const net::TlsConfig>>()> build_tls;
};

struct DesktopProgramOptions {
  // Runs once the shell exists, before start-up; only end-to-end probes set it.
  std::function<void(GtkShellHost& shell)> customize_for_testing;
  // Where bubblewrap is looked for; end-to-end probes point it elsewhere to run without it.
  std::filesystem::path bubblewrap = kBubblewrapPath;
  // The test build only: the service's hosts reached through the loopback test service.
  std::optional<ServiceRouteForTesting> service_route_for_testing;
  // The test build only, when WebKitWebDriver starts it: the web context accepts an automation
  // session and the main window's web view is the one it drives.
  bool allow_automation_for_testing = false;
  // Notification servers (by the name they give) that start a notification's desktop entry
  // when it is clicked after the program ended. No server is known to do so; end-to-end probes
  // name their stand-in for one.
  std::vector<std::string> entry_activating_notification_servers_for_testing;
};

int run_desktop_program(int argc, char** argv, const DesktopProgramOptions& options = {});

}  // namespace quelt::platform::linux_adapter
