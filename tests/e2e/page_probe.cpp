// The real program with a probe script in its page: the script calls commands through the
// bridge and reports each outcome; this program prints them, one line each, as
//   probe <name> <ok|err> <json value>
// and closes the main window once the script says "done".

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

constexpr const char* kProbeScript = R"JS((async function () {
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", false, "no bridge global"); report("done", true, null); return; }
  async function run(name, command, args) {
    try { report(name, true, await native.invoke(command, args)); }
    catch (error) { report(name, false, error); }
  }
  await run("own_command", "get_interface_zoom", {});
  await run("refused_builtin", "plugin:window|set_theme", { theme: "dark" });
  await run("unknown_own", "tor_start", {});
  const received = new Promise(function (resolve) {
    window.__QUELT__.event.listen("quelt://probe", function (event) { resolve(event.payload); });
  });
  await new Promise(function (resolve) { setTimeout(resolve, 50); });
  await run("emit", "plugin:event|emit", { event: "quelt://probe", payload: { n: 1 } });
  report("event", true, await received);
  window.__inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.__inlineRan = true;";
  document.head.appendChild(inline);
  await new Promise(function (resolve) { setTimeout(resolve, 100); });
  report("inline_script_ran", true, window.__inlineRan);
  const forged = window.webkit.messageHandlers.quelt.postMessage({ key: "0000", cmd: "frontend_ready", json: "{}" })
    .then(function () { return "answered"; }, function () { return "rejected"; });
  const timer = new Promise(function (resolve) { setTimeout(function () { resolve("no reply"); }, 500); });
  report("wrong_key", true, await Promise.race([forged, timer]));
  // The boot log is checked for the first paint: end only after the page has painted.
  for (let i = 0; i < 100 && performance.getEntriesByName("first-contentful-paint").length === 0; ++i) {
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  await new Promise(function (resolve) { setTimeout(resolve, 300); });
  report("done", true, null);
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    shell.add_probe_for_testing(kProbeScript, [&shell](const std::string& text) {
      auto message = nlohmann::json::parse(text, nullptr, false);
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
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
