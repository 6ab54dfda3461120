// The real program under load on its command channel: the page makes 5,000 calls one after
// another, then 1,000 at once (own commands, refused built-ins and unknown names mixed), and
// reports how many were answered as expected. This program prints
//   stress <name> <json value>
// lines; the script then closes the window as a user would.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

constexpr const char* kStressScript = R"JS((async function () {
  const report = (name, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, value: value }));
  const native = window.__QUELT_NATIVE__;
  if (!native) { report("bridge", "no bridge global"); return; }
  const expect = (promise, check) =>
    promise.then(function (value) { return check(true, value); },
                 function (error) { return check(false, error); });
  const calls = [
    function () { return expect(native.invoke("get_interface_zoom", {}),
                                function (ok, v) { return ok && v === 1; }); },
    function () { return expect(native.invoke("hide_dock_on_close_supported", {}),
                                function (ok, v) { return ok && v === false; }); },
    function () { return expect(native.invoke("crypto_hmac_sign", { key: [1, 2], data: [3] }),
                                function (ok, v) { return ok && v.length === 32; }); },
    function () { return expect(native.invoke("plugin:window|set_theme", {}),
                                function (ok, v) { return !ok && /not allowed by ACL/.test(v); }); },
    function () { return expect(native.invoke("tor_start", {}),
                                function (ok, v) { return !ok && v === "Command tor_start not found"; }); },
    function () { return expect(native.invoke("set_unread_badge", { count: 1.5 }),
                                function (ok, v) { return !ok && /invalid type/.test(v); }); },
    function () { return expect(native.invoke("open_external_url", { url: 5 }),
                                function (ok, v) { return !ok && /invalid args/.test(v); }); },
  ];
  let sequential = 0;
  for (let i = 0; i < 5000; i++) {
    if (await calls[i % calls.length]()) sequential++;
  }
  report("sequential", sequential);
  const overlapping = [];
  for (let i = 0; i < 1000; i++) overlapping.push(calls[i % calls.length]());
  const answered = await Promise.all(overlapping);
  report("overlapping", answered.filter(Boolean).length);
  report("done", true);
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    shell.add_probe_for_testing(kStressScript, [](const std::string& text) {
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      std::printf("stress %s %s\n", message.value("name", "").c_str(),
                  message["value"].dump().c_str());
      std::fflush(stdout);
    });
  };
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
