// The real program with a probe script that calls the session-token slot commands through the
// bridge. QUELT_PROBE_PHASE chooses the calls (see device_slots.sh); each outcome is printed as
//   probe <name> <ok|err> <json value>
// and the main window is closed once the script says "done".

#include <string>

#include "probe_report.hpp"

namespace {

// Follows kProbeScriptStart.
constexpr const char* kProbeStart = R"JS(
  async function run(name, command, args, shape) {
    try {
      const value = await native.invoke(command, args);
      report(name, true, shape ? shape(value) : value);
    } catch (error) { report(name, false, error); }
  }
  const length = (value) => (value === null ? null : value.length);
  const long = "c".repeat(2000);
)JS";

// With the keyring unlocked: values go to the keyring (short) or to a sealed file (too long for
// any store), are read back and cleared; a last value stays for the later phases.
constexpr const char* kUnlocked = R"JS(
  await run("set", "device_auth_store_set", { slot: "access_token", value: "probe-token-1" });
  await run("get", "device_auth_store_get", { slot: "access_token" });
  await run("set_long", "device_auth_store_set", { slot: "csrf", value: long });
  await run("get_long", "device_auth_store_get", { slot: "csrf" }, length);
  // Many calls in a row with values that could break a careless path: quotes, markup, a NUL,
  // other scripts, the longest value, one just too long for any store.
  const shapes = ["plain", "quote\" back\\slash", "</script><script>alert(1)</script>",
                  "nul\u0000inside", "\u{1F511}\u00fcn\u00ef", "x".repeat(8192), "y".repeat(1281)];
  let mismatches = 0, failures = 0;
  const rounds = 300;
  for (let round = 0; round < rounds; round++) {
    const slot = round % 2 ? "csrf" : "access_token";
    const value = (round + ":" + shapes[round % shapes.length]).slice(0, 8192);
    try {
      await native.invoke("device_auth_store_set", { slot: slot, value: value });
      if ((await native.invoke("device_auth_store_get", { slot: slot })) !== value) mismatches++;
    } catch (error) { failures++; }
  }
  report("stress", true, { rounds: rounds, mismatches: mismatches, failures: failures });
  await run("clear", "device_auth_store_clear", {});
  await run("get_after_clear", "device_auth_store_get", { slot: "access_token" });
  await run("get_long_after_clear", "device_auth_store_get", { slot: "csrf" });
  await run("unknown_slot", "device_auth_store_get", { slot: "Csrf" });
  await run("missing_slot", "device_auth_store_set", { value: "x" });
  await run("empty_value", "device_auth_store_set", { slot: "csrf", value: "" });
  await run("number_value", "device_auth_store_set", { slot: "csrf", value: 5 });
  await run("too_long_value", "device_auth_store_set", { slot: "csrf", value: "z".repeat(8193) });
  await run("set_kept", "device_auth_store_set", { slot: "access_token", value: "kept-token" });
)JS";

// With the keyring locked and no prompter: every write fails, nothing is created or replaced.
constexpr const char* kLocked = R"JS(
  await run("set", "device_auth_store_set", { slot: "access_token", value: "replacement" });
  await run("set_long", "device_auth_store_set", { slot: "csrf", value: long });
  await run("get", "device_auth_store_get", { slot: "access_token" });
  await run("clear", "device_auth_store_clear", {});
)JS";

// Unlocked again: the value set before the lock is still there.
constexpr const char* kAfter = R"JS(
  await run("get", "device_auth_store_get", { slot: "access_token" });
  await run("clear", "device_auth_store_clear", {});
  await run("get_after_clear", "device_auth_store_get", { slot: "access_token" });
)JS";

}  // namespace

int main(int argc, char** argv) {
  const char* calls = quelt::e2e::probe_phase_calls(
      {{"unlocked", kUnlocked}, {"locked", kLocked}, {"after", kAfter}});
  if (calls == nullptr) return 2;
  return quelt::e2e::run_probe_program(argc, argv,
                                       std::string(quelt::e2e::kProbeScriptStart) + kProbeStart +
                                           calls + quelt::e2e::kProbeScriptEnd);
}
