#pragma once
// The probe programs' side of a probe script: the script posts one report per step as
// {"name", "ok", "value"}; each is printed as
//   probe <name> <ok|err> <json value>
// and the program ends once the script reports "done".

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace quelt::e2e {

struct ProbeReport {
  std::string name;
  bool ok = false;
  nlohmann::json value;
};

// Runs `script` in the main window and prints its reports. `before_print`, when given, sees
// each report first (to act on it, e.g. take a screenshot).
inline void print_probe_reports(platform::linux_adapter::GtkShellHost& shell, std::string script,
                                std::function<void(const ProbeReport&)> before_print = {}) {
  shell.add_probe_for_testing(
      std::move(script), [&shell, before_print = std::move(before_print)](const std::string& text) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const ProbeReport report{message.value("name", ""), message.value("ok", false),
                                 message["value"]};
        if (before_print) before_print(report);
        std::printf("probe %s %s %s\n", report.name.c_str(), report.ok ? "ok" : "err",
                    report.value.dump().c_str());
        std::fflush(stdout);
        if (report.name == "done") shell.exit(0);
      });
}

// The opening of a probe script that calls the bridge: `report(name, ok, value)` posts one
// report and `native` is the bridge; a page without the bridge reports so and is done.
inline constexpr const char* kProbeScriptStart = R"JS((async function () {
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", false, "no bridge global"); report("done", true, null); return; }
)JS";

// The close of such a script once its steps are through.
inline constexpr const char* kProbeScriptEnd = R"JS(
  report("done", true, null);
})();)JS";

struct ProbePhase {
  std::string_view name;
  const char* calls;
};

// The calls of the phase that QUELT_PROBE_PHASE names, or nullptr once stderr has said which
// phases there are.
inline const char* probe_phase_calls(std::initializer_list<ProbePhase> phases) {
  const char* chosen = std::getenv("QUELT_PROBE_PHASE");
  std::string names;
  std::size_t index = 0;
  for (const ProbePhase& phase : phases) {
    if (chosen != nullptr && phase.name == chosen) return phase.calls;
    if (index > 0) names += index + 1 == phases.size() ? " or " : ", ";
    names += phase.name;
    ++index;
  }
  std::fprintf(stderr, "QUELT_PROBE_PHASE must be %s\n", names.c_str());
  return nullptr;
}

// Runs the real program with `script` in its main window and prints the script's reports.
inline int run_probe_program(int argc, char** argv, std::string script) {
  platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [&script](platform::linux_adapter::GtkShellHost& shell) {
    print_probe_reports(shell, script);
  };
  return platform::linux_adapter::run_desktop_program(argc, argv, options);
}

}  // namespace quelt::e2e
