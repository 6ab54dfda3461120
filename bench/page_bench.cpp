// The page's round trips through the real program: the program with a probe script that, once
// the application's own page has loaded, times 5,000 awaited and 1,000 overlapping calls of a
// no-op command (get_interface_zoom) and 2,000 awaited calls of a task command that hops to a
// worker and back (reveal_download of an id that does not exist: an error reply after the
// hop). Prints "echo <name> <microseconds per call>" lines, as the floor program does.
//
//   page_bench [<awaited> <overlapping> <task calls>]

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

std::string bench_script(int awaited, int overlapping, int task_calls) {
  std::string script = R"JS((async function () {
  const report = (name, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("error", "no bridge global"); return; }
  const awaited = @AWAITED@, overlapping = @OVERLAPPING@, taskCalls = @TASKS@;
  const noop = () => native.invoke("get_interface_zoom", {});
  const task = () => native.invoke("reveal_download", { id: "none" }).then(
      () => { throw new Error("a download was found"); }, () => undefined);
  for (let i = 0; i < 200; i++) { await noop(); await task(); }
  let start = performance.now();
  for (let i = 0; i < awaited; i++) {
    if ((await noop()) !== 1) { report("error", "unexpected zoom"); return; }
  }
  report("awaited", ((performance.now() - start) * 1000 / awaited).toFixed(3));
  start = performance.now();
  const all = [];
  for (let i = 0; i < overlapping; i++) all.push(noop());
  await Promise.all(all);
  report("overlapping", ((performance.now() - start) * 1000 / overlapping).toFixed(3));
  start = performance.now();
  for (let i = 0; i < taskCalls; i++) await task();
  report("task", ((performance.now() - start) * 1000 / taskCalls).toFixed(3));
  report("done", 0);
})();)JS";
  const auto put = [&script](const std::string& name, int value) {
    script.replace(script.find(name), name.size(), std::to_string(value));
  };
  put("@AWAITED@", awaited);
  put("@OVERLAPPING@", overlapping);
  put("@TASKS@", task_calls);
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  int awaited = 5000, overlapping = 1000, task_calls = 2000;
  if (argc >= 4) {
    awaited = std::atoi(argv[1]);
    overlapping = std::atoi(argv[2]);
    task_calls = std::atoi(argv[3]);
  }
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  const std::string script = bench_script(awaited, overlapping, task_calls);
  options.customize_for_testing = [&script](quelt::platform::linux_adapter::GtkShellHost& shell) {
    shell.add_probe_for_testing(script, [](const std::string& text) {
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      const auto& value = message["value"];
      std::printf("echo %s %s\n", message.value("name", "").c_str(),
                  value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
      std::fflush(stdout);
    });
  };
  // The program's own arguments stay the program name alone.
  return quelt::platform::linux_adapter::run_desktop_program(1, argv, options);
}
