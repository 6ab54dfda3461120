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

}  // namespace
}  // namespace quelt::platform::windows
