/*
 * Answers questions about time, user folders and the running process through the C++ library, GLib
 * and /proc, and runs work on a thread with a chosen stack size. The folder lookups share one
 * filter that turns a missing or relative path into no result. Arguments are taken once at
 * construction, while environment variables and the executable path are looked up afresh on each
 * call.
 */
#include "platform/linux/system_basics_linux.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <glib.h>

namespace quelt::platform::linux_adapter {
namespace {

std::optional<std::filesystem::path> absolute_or_none(const char* path) {
  if (path == nullptr || path[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

// What the kernel appends to the link of an executable whose file was unlinked or replaced.
constexpr std::string_view kDeletedMark = " (deleted)";

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Receives the address of run_with_stack's own body parameter, which stays valid because that call
// joins this thread before it returns.
void* run_body(void* raw) {
  auto* body = static_cast<std::function<void()>*>(raw);
  (*body)();
  return nullptr;
}

}  // namespace

std::chrono::system_clock::time_point SystemClock::wall_now() {
  return std::chrono::system_clock::now();
}
std::chrono::steady_clock::time_point SystemClock::steady_now() {
  return std::chrono::steady_clock::now();
}
void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::optional<std::filesystem::path> XdgFolders::local_app_data() {
  return absolute_or_none(g_get_user_data_dir());
}

std::optional<std::filesystem::path> XdgFolders::roaming_app_data() {
  return absolute_or_none(g_get_user_config_dir());
}

std::optional<std::filesystem::path> XdgFolders::downloads() {
  if (auto configured = absolute_or_none(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))) {
    return configured;
  }
  // No user-dirs entry: the folder the desktop's own defaults name.
  auto home = absolute_or_none(g_get_home_dir());
  return home ? std::optional(*home / "Downloads") : std::nullopt;
}

LinuxProcess::LinuxProcess(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    args_.emplace_back(argv[i]);
  }
}

// A variable set to nothing gives an empty string, distinct from the no-result of an unset one.
std::optional<OsString> LinuxProcess::env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): start-up only
  if (value == nullptr) {
    return std::nullopt;
  }
  return OsString(value);
}

void LinuxProcess::remove_env_var(const std::string& name) {
  ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): main thread, before other threads
}

std::uint32_t LinuxProcess::current_pid() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::filesystem::path> LinuxProcess::executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return fail_io(ec);
  }
  const std::string& text = path.native();
  // A file that is really named so exists under the full text; a replaced one does not.
  if (text.ends_with(kDeletedMark) && !is_regular_file(text)) {
    // For example, "/opt/app/run (deleted)" becomes "/opt/app/run", but only when a regular file
    // is there now; otherwise the link text is returned as read, mark included.
    std::string remaining = text.substr(0, text.size() - kDeletedMark.size());
    if (is_regular_file(remaining)) {
      return std::filesystem::path(std::move(remaining));
    }
  }
  return path;
}

// Blocks the caller until body has finished. A failure means that no thread was started and body
// never ran, for instance when the system rejects the stack size.
Status PosixThreads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(&thread, &attributes, run_body, &body);
  }
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // The pthread calls return their error number instead of setting errno, so rc itself is
    // wrapped.
    return fail_io(std::error_code(rc, std::generic_category()));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quelt::platform::linux_adapter
