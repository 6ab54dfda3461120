// The real program with a probe script, run against a Secret Service that holds every call
// (held_secret_service.py). QUELT_PROBE_PHASE chooses what the script does (see
// keyring_wait.sh); each outcome is printed as
//   probe <name> <ok|err> <json value>
//   held     a device command waits on the service while no-op commands are called over and
//            over: the worst no-op latency; then "waiting" (the script closes the window) and the
//            program runs on
//   answers  a device command waits for the service's answer; then "done" ends the program

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "probe_report.hpp"

namespace {

constexpr const char* kProbeStart = R"JS((async function () {
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", false, "no bridge global"); report("done", true, null); return; }
  const started = performance.now();
  const keys = native.invoke("device_get_pubkeys", {}).then(
    () => ({ ok: true, after_ms: Math.round(performance.now() - started), text: null }),
    (error) => ({ ok: false, after_ms: Math.round(performance.now() - started), text: String(error) }));
)JS";

// While the device command waits: no-op commands (answered on the main thread) for 6 s.
constexpr const char* kHeld = R"JS(
  let calls = 0, worst = 0;
  const until = performance.now() + 6000;
  while (performance.now() < until) {
    const sent = performance.now();
    await native.invoke(calls % 2 ? "hide_dock_on_close_supported" : "get_interface_zoom", {});
    worst = Math.max(worst, performance.now() - sent);
    calls++;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  report("noop", true, { calls: calls, worst_ms: Math.round(worst) });
  report("waiting", true, null);
})();)JS";

constexpr const char* kAnswers = R"JS(
  const outcome = await keys;
  report("keys", outcome.ok, outcome);
  report("done", true, null);
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  const char* phase_variable = std::getenv("QUELT_PROBE_PHASE");
  const std::string phase = phase_variable != nullptr ? phase_variable : "";
  const char* calls = phase == "held" ? kHeld : phase == "answers" ? kAnswers : nullptr;
  if (calls == nullptr) {
    std::fprintf(stderr, "QUELT_PROBE_PHASE must be held or answers\n");
    return 2;
  }
  const std::string script = std::string(kProbeStart) + calls;
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [&script](quelt::platform::linux_adapter::GtkShellHost& shell) {
    quelt::e2e::print_probe_reports(shell, script);
  };
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
