// The real program, asked from its page whether the web process runs sandboxed; once the page
// has answered, this program looks at the web process from the outside (its /proc entries)
// and prints, one line each:
//   probe sandbox ok <the command's reply>
//   probe web_process ok {"found":..,"own_pid_ns":..,"own_net_ns":..,"compat_variable":..}
// then ends. QUELT_E2E_BWRAP, when set, is where bubblewrap is looked for.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace {

// "done" is sent after the reply or the error of the status command, so the outside look at the
// web process happens in both cases and comes second in the output.
constexpr const char* kProbeScript = R"JS((async function () {
  const report = (name, ok, value) =>
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ name: name, ok: ok, value: value }));
  try { report("sandbox", true, await window.__QUELT_NATIVE__.invoke("webkit_sandbox_status", {})); }
  catch (error) { report("sandbox", false, error); }
  report("done", true, null);
})();)JS";

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of 0. NUL bytes are kept, which the callers need to split cmdline and environ. A
// file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A link under /proc/PID/ns reads like "pid:[4026531836]", and two processes share a namespace
// exactly when these texts are equal. The error_code overload keeps a process that has just ended
// from throwing.
std::string link_of(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// The stat line reads "pid (name) state parent ...". The name may itself hold spaces and
// parentheses, so the search is for the last ')': from "812 (a) b) S 790 1" the rest is "S 790 1"
// and the result is 790.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // An empty text, as from a process that ended meanwhile, has no ')'. The 0 returned here stops
  // the walk in find_web_process.
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// A WebKitWebProcess below this process (bubblewrap sits in between when sandboxed).
pid_t find_web_process() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; this skips entries such as "self" or "meminfo",
    // and makes the std::stol calls below valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_text(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NUL bytes, so this is the program's path. Kernel
    // threads have an empty cmdline and fail the name check below.
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (std::filesystem::path(program).filename() != "WebKitWebProcess") continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // Climbs at most eight parents and stops at pid 1 or 0. This leaves out web processes that
    // belong to another program on the same machine.
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      pid = parent_of(pid);
      // pid has moved up to this process by now, so the web process's own number is read from the
      // folder name again.
      if (pid == ::getpid()) return static_cast<pid_t>(std::stol(name));
    }
  }
  // 0 is no valid process here and tells the caller that none was found.
  return 0;
}

nlohmann::json inspect_web_process() {
  const pid_t pid = find_web_process();
  nlohmann::json result = {{"found", pid != 0}};
  if (pid == 0) return result;
  const std::string proc = "/proc/" + std::to_string(pid);
  // Each namespace is compared with this process's own: a different link means the web process was
  // given a separate one.
  result["own_pid_ns"] = link_of(proc + "/ns/pid") != link_of("/proc/self/ns/pid");
  result["own_net_ns"] = link_of(proc + "/ns/net") != link_of("/proc/self/ns/net");
  std::istringstream environ_text(read_text(proc + "/environ"));
  bool compat = false;
  // Entries in environ end with NUL bytes. The whole entry has to match, so the same variable with
  // another value does not count.
  for (std::string entry; std::getline(environ_text, entry, '\0');) {
    compat = compat || entry == "WEBKIT_DISABLE_DMABUF_RENDERER=1";
  }
  result["compat_variable"] = compat;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  quelt::platform::linux_adapter::DesktopProgramOptions options;
  if (const char* bwrap = std::getenv("QUELT_E2E_BWRAP")) options.bubblewrap = bwrap;
  options.customize_for_testing = [](quelt::platform::linux_adapter::GtkShellHost& shell) {
    // The shell is captured by reference because the callback ends the program through it, so it
    // has to outlive the callback.
    shell.add_probe_for_testing(kProbeScript, [&shell](const std::string& text) {
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      const std::string name = message.value("name", "");
      // Handled before the general print, so "done" has no line of its own. The page is still open
      // at this point, which keeps its web process there to be inspected.
      if (name == "done") {
        std::printf("probe web_process ok %s\n", inspect_web_process().dump().c_str());
        std::fflush(stdout);
        shell.exit(0);
        return;
      }
      // A message without "ok" is printed as "err".
      std::printf("probe %s %s %s\n", name.c_str(), message.value("ok", false) ? "ok" : "err",
                  message["value"].dump().c_str());
      // Written out at once, so that the line is not left in the buffer if the program ends
      // abnormally later.
      std::fflush(stdout);
    });
  };
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, options);
}
