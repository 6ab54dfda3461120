// A second program for the tests of this process's ports across processes. It prints what it
// found, one "key=value" line each, and ends.
//
//   process_probe_windows location
//       the executable's path as the process port gives it, the login command line and the
//       executable's text in the mail client's registration
//   process_probe_windows register <key>
//       registers the program as the mail client and turns launch at login on, both under the
//       key <key> of the user's registry (which must exist) instead of its root
//   process_probe_windows instance <name> <report file> [arguments to hand over...]
//       claims the single instance <name>: as the running instance it writes "primary" into the
//       report file, waits (up to 60 s) for one later launch and writes its arguments there;
//       as a later launch it prints its role

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "default_mail/mail_client.hpp"
#include "launch_at_login/app_location.hpp"
#include "launch_at_login/launch_at_login.hpp"
#include "platform/windows/process_windows.hpp"
#include "platform/windows/registry_windows.hpp"
#include "platform/windows/single_instance_windows.hpp"
#include "platform/windows/system_opener_windows.hpp"
#include "util/diagnostics.hpp"
#include "util/path_text.hpp"

namespace {

using quelt::platform::OsString;

class Loop final : public quelt::platform::EventLoop {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  bool on_main_thread() override { return true; }
  bool run_one(std::chrono::seconds patience) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!posted_.wait_for(hold, patience, [this] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

void write_report(const std::filesystem::path& file, const std::string& text) {
  const auto temporary = std::filesystem::path(file.native() + L".part");
  std::ofstream(temporary, std::ios::binary) << text;
  std::filesystem::rename(temporary, file);
}

int location(quelt::platform::windows::WindowsProcess& process) {
  auto path = process.executable_path();
  if (!path) {
    std::printf("error=%s\n", path.error().text.c_str());
    return 1;
  }
  std::printf("path=%s\n", quelt::path_bytes(*path).c_str());
  auto line = quelt::launch_at_login::login_command_line(process);
  std::printf("login=%s\n", line ? line->c_str() : line.error().text.c_str());
  auto text = quelt::default_mail::executable_path_text(process);
  std::printf("registration=%s\n", text ? text->c_str() : text.error().text.c_str());
  return 0;
}

int register_here(quelt::platform::windows::WindowsProcess& process, const std::string& base) {
  quelt::platform::windows::WindowsRegistry registry(base);
  quelt::platform::windows::ShellSystemOpener opener;
  const quelt::default_mail::MailClientPorts ports{registry, process, opener, "com.queltmail.desk"};
  auto registered = quelt::default_mail::register_mail_client(ports);
  std::printf("mail=%s\n", registered ? "ok" : registered.error().text.c_str());
  auto enabled = quelt::launch_at_login::enable_launch_at_login(registry, process);
  std::printf("login=%s\n", enabled ? "ok" : enabled.error().text.c_str());
  return registered && enabled ? 0 : 1;
}

int instance(const std::vector<OsString>& args) {
  if (args.size() < 4) return 2;
  Loop loop;
  quelt::platform::windows::PipeSingleInstance single(loop,
                                                      quelt::path_from_bytes(args[2]).native());
  const auto report = quelt::path_from_bytes(args[3]);
  std::vector<OsString> received;
  const std::vector<OsString> handed(args.begin() + 4, args.end());
  auto role = single.claim_or_forward(
      handed, "C:\\probe", [&](std::vector<OsString> launch, std::string) { received = launch; });
  if (!role) {
    std::printf("error=%s\n", role.error().text.c_str());
    return 1;
  }
  using Role = quelt::platform::SingleInstance::Role;
  if (*role == Role::kHandedOver) {
    std::printf("role=handed-over\n");
    return 0;
  }
  if (*role == Role::kHandOverFailed) {
    std::printf("role=hand-over-failed\n");
    return 0;
  }
  write_report(report, "primary");
  if (!loop.run_one(std::chrono::seconds(60))) return 3;
  std::string text = "received";
  for (const auto& arg : received) text += "\n" + arg;
  std::filesystem::remove(report);
  write_report(report, text);
  return 0;
}

}  // namespace

int main() {
  // Warnings (why a hand-over failed) go to standard error, which the tests show.
  quelt::diagnostics::set_sink_for_testing([](std::string_view message, std::string_view error) {
    std::fprintf(stderr, "warning: %.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(error.size()), error.data());
  });
  quelt::platform::windows::WindowsProcess process;
  const auto args = process.args();
  if (args.size() >= 2 && args[1] == "location") return location(process);
  if (args.size() >= 2 && args[1] == "instance") return instance(args);
  if (args.size() >= 3 && args[1] == "register") return register_here(process, args[2]);
  return 2;
}
