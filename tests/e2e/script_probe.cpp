// The real program with a probe script from the file named by QUELT_E2E_PROBE_SCRIPT: the
// script calls commands through the bridge and reports each outcome through
// window.__probe(name, ok, value); this program prints them, one line each, as
//   probe <name> <ok|err> <json value>
// and ends once the script reports "done". Without the variable it is the plain program (as
// when it is started again through one of the desktop entries it wrote).
// QUELT_E2E_ENTRY_STARTING_SERVER names a notification server stand-in that counts as one
// starting a notification's desktop entry after the program ended.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

constexpr const char* kPrelude = R"JS(window.__probe = (name, ok, value) =>
  window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value }));
window.__call = async function (name, command, args) {
  try { const value = await window.__QUELT_NATIVE__.invoke(command, args); window.__probe(name, true, value); return value; }
  catch (error) { window.__probe(name, false, error); return undefined; }
};
)JS";

}  // namespace

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  // A program the session bus starts has no output of its own to read: it reports to a file.
  if (const char* output = std::getenv("QUELT_E2E_PROBE_OUTPUT"); output != nullptr) {
    if (std::freopen(output, "a", stdout) == nullptr) return 1;
    ::unsetenv("QUELT_E2E_PROBE_OUTPUT");
  }
  if (const char* server = std::getenv("QUELT_E2E_ENTRY_STARTING_SERVER"); server != nullptr) {
    options.entry_activating_notification_servers_for_testing.emplace_back(server);
  }
  const char* script_file = std::getenv("QUELT_E2E_PROBE_SCRIPT");
  std::string script;
  if (script_file != nullptr) {
    std::ifstream in(script_file);
    std::stringstream text;
    text << in.rdbuf();
    script = std::string(kPrelude) + text.str();
    // Children the program starts must not run the script again.
    ::unsetenv("QUELT_E2E_PROBE_SCRIPT");
  }
  if (!script.empty()) {
    options.customize_for_testing = [script](quelt::platform::linux_adapter::GtkShellHost& shell) {
      shell.add_probe_for_testing(script, [&shell](const std::string& text) {
        auto message = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const std::string name = message.value("name", "");
        std::printf("probe %s %s %s\n", name.c_str(), message.value("ok", false) ? "ok" : "err",
                    message["value"].dump().c_str());
        std::fflush(stdout);
        if (name == "done") {
          shell.exit(0);
        }
      });
    };
  }
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
