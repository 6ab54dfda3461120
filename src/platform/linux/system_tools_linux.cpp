/*
 * Finds the WebKit helper processes that belong to this program's web-view profile, and counts or
 * kills them. The constructor puts a profile entry into this process's environment, which helpers
 * started later inherit. Each query then takes a fresh snapshot of the proc folder and picks the
 * user's helpers that carry the entry or descend from this process. The constructor must therefore
 * run before the first helper starts, or only ancestry can identify it.
 */
#include "platform/linux/system_tools_linux.hpp"

#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::array<std::string_view, 3> kHelperNames = {
    "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"};
// Helpers may sit below a sandbox launcher or two.
constexpr int kMaxAncestry = 8;

// Reads to the end of the stream without asking for a size, since files under /proc report a size
// of zero. An empty file gives an empty string; only a failed open gives nothing.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The NUL that ends the last entry adds no empty part, while an empty entry in the middle is kept:
// "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// "Name:\tvalue..." of /proc/<pid>/status.
std::optional<std::string> status_field(const std::string& status, std::string_view name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      // The value keeps its leading tab, which strtol and strtoul skip in scan_processes.
      return line.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool is_helper_name(std::string_view name) {
  for (auto helper : kHelperNames) {
    if (name == helper) return true;
  }
  return false;
}

}  // namespace

std::vector<ProcInfo> scan_processes(const std::filesystem::path& proc_root) {
  std::vector<ProcInfo> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto status = read_file(entry.path() / "status");
    if (!status) continue;  // gone meanwhile
    ProcInfo info;
    info.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (auto ppid = status_field(*status, "PPid")) {
      info.ppid = static_cast<pid_t>(std::strtol(ppid->c_str(), nullptr, 10));
    }
    auto uid = status_field(*status, "Uid");
    if (!uid) continue;
    // The line lists the real, effective, saved and filesystem ids; parsing stops after the first,
    // the real one, which matches the getuid() it is later compared with.
    info.uid = static_cast<uid_t>(std::strtoul(uid->c_str(), nullptr, 10));
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (!link_error) {
      info.exe_name = exe.filename().string();
    } else if (auto cmdline = read_file(entry.path() / "cmdline")) {
      // The executable link is unreadable for some processes; the first argument names it too.
      const auto args = split_nul(*cmdline);
      if (!args.empty()) info.exe_name = std::filesystem::path(args.front()).filename().string();
    }
    if (is_helper_name(info.exe_name)) {
      // Only helpers have their environment compared in profile_helpers, so it is not read for
      // other processes.
      if (auto environ_text = read_file(entry.path() / "environ")) {
        info.environment = split_nul(*environ_text);
      }
    }
    processes.push_back(std::move(info));
  }
  return processes;
}

// Needs the whole process list, not just the helpers, because the parent chain may run through
// launchers with other names.
std::vector<pid_t> profile_helpers(const std::vector<ProcInfo>& processes,
                                   const std::string& profile_entry, pid_t self, uid_t uid) {
  std::map<pid_t, pid_t> parents;
  for (const auto& p : processes) parents[p.pid] = p.ppid;
  auto descends_from_self = [&](pid_t pid) {
    // With self 100, a launcher 200 under it and a helper 300 under that, the first round finds
    // parent 200 and the second finds 100, a match. The walk gives up at parent 1 or below, at a
    // process missing from the snapshot, or after kMaxAncestry rounds.
    for (int depth = 0; depth < kMaxAncestry; ++depth) {
      auto found = parents.find(pid);
      if (found == parents.end() || found->second <= 1) return false;
      if (found->second == self) return true;
      pid = found->second;
    }
    return false;
  };
  std::vector<pid_t> helpers;
  for (const auto& p : processes) {
    if (p.uid != uid || p.pid == self || !is_helper_name(p.exe_name)) continue;
    bool marked = false;
    for (const auto& entry : p.environment) {
      if (entry == profile_entry) {
        marked = true;
        break;
      }
    }
    // The entry also finds helpers whose parent has exited and which now hang under another
    // process, where the ancestry test fails.
    if (marked || descends_from_self(p.pid)) helpers.push_back(p.pid);
  }
  return helpers;
}

LinuxSystemTools::LinuxSystemTools(std::filesystem::path web_data_dir,
                                   std::filesystem::path proc_root)
    : profile_entry_(std::string(kWebviewProfileVariable) + "=" + web_data_dir.string()),
      proc_root_(std::move(proc_root)) {
  ::setenv(kWebviewProfileVariable, web_data_dir.c_str(), 1);
}

// These functions report the library loaded at run time, unlike the WEBKIT_*_VERSION macros, which
// are fixed at build time.
std::optional<std::string> LinuxSystemTools::webview_runtime_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// No result means that the proc folder is not there, whereas zero means that no helper was found.
// The count covers the helpers found, whether or not the signal reached them.
std::optional<std::uint32_t> LinuxSystemTools::webview_processes(bool stop) {
  std::error_code ec;
  if (!std::filesystem::is_directory(proc_root_, ec)) {
    return std::nullopt;
  }
  const auto helpers =
      profile_helpers(scan_processes(proc_root_), profile_entry_, ::getpid(), ::getuid());
  if (stop) {
    for (pid_t pid : helpers) (void)::kill(pid, SIGKILL);
  }
  return static_cast<std::uint32_t>(helpers.size());
}

Status LinuxSystemTools::schedule_webview_cleanup(std::uint32_t /*pid*/) {
  // Kills at once instead of waiting for a process to end. The test is for a missing result, so
  // finding zero helpers still succeeds.
  if (!webview_processes(true)) {
    return fail("the web-view helpers cannot be enumerated", ErrorKind::kUnavailable);
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
