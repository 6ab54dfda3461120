// The real program with a probe script, run against a Secret Service that holds every call
// (held_secret_service.py). QUELT_PROBE_PHASE chooses what the script does (see
// keyring_wait.sh); each outcome is printed as
//   probe <name> <ok|err> <json value>
//   held     a device command waits on the service while no-op commands are called over and
//            over: the worst no-op latency; then "waiting" (the script closes the window) and the
//            program runs on
//   answers  a device command waits for the service's answer; then "done" ends the program

#include <string>

#include "probe_report.hpp"

namespace {

// Follows kProbeScriptStart.
constexpr const char* kProbeStart = R"JS(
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
  const char* calls = quelt::e2e::probe_phase_calls({{"held", kHeld}, {"answers", kAnswers}});
  if (calls == nullptr) return 2;
  return quelt::e2e::run_probe_program(
      argc, argv, std::string(quelt::e2e::kProbeScriptStart) + kProbeStart + calls);
}
