// This process's ports seen from other processes: a second launch of a program hands its
// arguments to the running one, and a program started through a verbatim path names its
// location without the prefix wherever the registry keeps it.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/windows/hidden_tool_windows.hpp"
#include "platform/windows/shell_probe.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform::windows {
namespace {

const std::filesystem::path& probe() {
  static const auto path = testing::build_machine_path(QUELT_PROCESS_PROBE);
  return path;
}

std::map<std::string, std::string> report_lines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto equals = line.find('='); equals != std::string::npos) {
      lines[line.substr(0, equals)] = line.substr(equals + 1);
    }
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> wait_for_file(const std::filesystem::path& file,
                                         std::string_view starting) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (text.starts_with(starting)) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The running program and a later launch are two processes: the launch's arguments, exactly,
// reach the running one, and the launch ends saying that it handed over.
TEST(AcrossProcesses, ALaterLaunchHandsItsArgumentsToTheRunningProgram) {
  quelt::testing::TempDir folder;
  const std::wstring name = L"quelt-test.instance.processes." + std::to_wstring(::GetTickCount64());
  const auto report = folder.path() / "first.txt";
  std::thread first([&] {
    auto run = run_hidden_tool(probe(), {L"instance", name, report.native()});
    EXPECT_TRUE(run) << run.error().text;
    if (run) {
      EXPECT_EQ(run->exit_code, 0U) << run->out;
    }
  });
  ASSERT_TRUE(wait_for_file(report, "primary"));
  const std::vector<std::wstring> handed = {L"mailto:someone@quelt.invalid?subject=Caf%C3%A9",
                                            L"--autostart", L"", L"caf\u00e9 \U0001F600"};
  std::vector<std::wstring> args = {L"instance", name, (folder.path() / "later.txt").native()};
  args.insert(args.end(), handed.begin(), handed.end());
  auto later = run_hidden_tool(probe(), args);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(report_lines(later->out)["role"], "handed-over") << later->out << later->err;
  const auto received = wait_for_file(report, "received");
  first.join();
  ASSERT_TRUE(received);
  std::string expected = "received";
  for (const auto& arg : handed) expected += "\n" + from_wide(arg);
  EXPECT_EQ(*received, expected);
}

// Windows names a program started through a verbatim path ("\\?\C:\...") by that path (wine
// drops the prefix already); either way, what the registry is given (the login command line,
// the mail client's executable text) never holds it.
TEST(AcrossProcesses, AProgramStartedThroughAVerbatimPathIsRegisteredWithoutThePrefix) {
  // The program also where a user's name that is not ASCII puts it.
  quelt::testing::TempDir folder;
  const auto moved = folder.path() / L"Zo\u00eb \U0001F600" / L"quelt mail.exe";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::copy_file(probe(), moved);
  for (const auto& plain_program : {probe(), moved}) {
    const std::filesystem::path verbatim(L"\\\\?\\" + plain_program.native());
    for (const auto& program : {plain_program, verbatim}) {
      SCOPED_TRACE(from_wide(program.native()));
      auto run = run_hidden_tool(program, {L"location"});
      ASSERT_TRUE(run) << run.error().text;
      auto lines = report_lines(run->out);
      const std::string plain = from_wide(plain_program.native());
      EXPECT_TRUE(lines["path"] == plain || lines["path"] == "\\\\?\\" + plain) << lines["path"];
      EXPECT_EQ(lines["login"], "\"" + plain + "\" --autostart");
      EXPECT_EQ(lines["registration"], plain);
    }
  }
}

// A text value of the user's registry as the system holds it (UTF-16, its NUL dropped).
std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// A program in a folder whose name is not ASCII registers itself with its path as the system
// names it: what Windows starts for a mailto link and at login is that program.
TEST(AcrossProcesses, AProgramUnderANameThatIsNotAsciiRegistersItsOwnPath) {
  quelt::testing::TempDir folder;
  const auto moved = folder.path() / L"Zo\u00eb M\u00fcller \U0001F600" / L"quelt mail.exe";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::copy_file(probe(), moved);
  const std::wstring base =
      L"Software\\QueltTest\\registration-" + std::to_wstring(::GetTickCount64());
  HKEY created = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(created);
  auto run = run_hidden_tool(moved, {L"register", base});
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0U) << run->out;
  EXPECT_EQ(
      registry_text(base + L"\\Software\\Classes\\QueltMail.Url.mailto\\shell\\open\\command", L""),
      L"\"" + moved.native() + L"\" \"%1\"");
  EXPECT_EQ(registry_text(base + L"\\Software\\Clients\\Mail\\Quelt Mail\\DefaultIcon", L""),
            moved.native() + L",0");
  EXPECT_EQ(
      registry_text(base + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quelt Mail"),
      L"\"" + moved.native() + L"\" --autostart");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
}

}  // namespace
}  // namespace quelt::platform::windows
