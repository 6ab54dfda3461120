/*
 * Checks the Windows command-line tools behind web view diagnosis and cleanup: how scripts are
 * built and encoded, how tool output is parsed, and which commands are run. The pure functions are
 * tested first on literal strings, then ToolSystemTools is driven over in-memory processes that
 * record each run and return prepared output. Output that can't be understood becomes an empty
 * optional, or "not detected" for the version, instead of an error.
 */
#include "boot_guard/system_tools.hpp"

#include <gtest/gtest.h>

#include "platform/memory/processes_memory.hpp"
#include "platform/memory/system_tools_memory.hpp"

namespace quelt::boot_guard {
namespace {

TEST(EncodePowershellCommand, WritesUtf16LittleEndianInPaddedBase64) {
  EXPECT_EQ(encode_powershell_command("Get-Date"), "RwBlAHQALQBEAGEAdABlAA==");
  // Two letters become the four bytes 61 00 62 00. Base64 works in groups of three, so the single
  // byte left over yields two characters and two padding signs.
  EXPECT_EQ(encode_powershell_command("ab"), "YQBiAA==");
  // A character outside the basic plane becomes a surrogate pair.
  EXPECT_EQ(encode_powershell_command("a\xF0\x9F\x98\x80\xC3\xA9"), "YQA92ADe6QA=");
  EXPECT_EQ(encode_powershell_command(""), "");
}

// Both variants end by giving the number of processes found, so the caller can parse either in the
// same way. The profile folder in the filter keeps other programs' web views out of the match.
TEST(WebviewCleanupScript, NamesThisProfileAndStopsOnlyWhenAsked) {
  const std::string counting =
      "$found = @(Get-CimInstance Win32_Process -Filter \"Name = 'msedgewebview2.exe'\" | "
      "Where-Object { $_.CommandLine -like '*\\com.queltmail.desk\\EBWebView*' }); $found.Count";
  EXPECT_EQ(webview_cleanup_script("com.queltmail.desk", false), counting);
  // The counting script is used for diagnosis and must leave the processes running.
  EXPECT_EQ(counting.find("Stop-Process"), std::string::npos);

  const std::string stopping =
      "$found = @(Get-CimInstance Win32_Process -Filter \"Name = 'msedgewebview2.exe'\" | "
      "Where-Object { $_.CommandLine -like '*\\com.queltmail.desk\\EBWebView*' }); "
      "$found | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction "
      "SilentlyContinue }; $found.Count";
  EXPECT_EQ(webview_cleanup_script("com.queltmail.desk", true), stopping);
}

// The value is the last blank-separated piece of the output. The digit test rejects lines such as
// "pv REG_SZ" without a value, where the last piece is the type name.
TEST(VersionFromRegOutput, TakesTheLastPieceWhenItStartsWithADigit) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\...\\{F3017226}\r\n    pv    REG_SZ    "
       "131.0.2903.70\r\n\r\n",
       "131.0.2903.70"},
      {"    pv    REG_SZ\r\n", std::nullopt},  // no value text
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"pv REG_SZ\xE3\x80\x80"
       "7.1",
       "7.1"},  // U+3000 separates like a blank
      {"pv REG_SZ v7.1", std::nullopt},
      {"\xFF 1.0", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_from_reg_output(c.output), c.version) << c.output;
  }
}

// The count must fill the whole output apart from surrounding blanks. One plus sign is accepted,
// and 4294967296 is refused instead of wrapping round to 0.
TEST(ParseProcessCount, AcceptsOneTrimmedUnsigned32BitNumber) {
  struct Case {
    std::string output;
    std::optional<std::uint32_t> count;
  };
  const Case cases[] = {
      {"0\r\n", 0u},
      {"  +7 ", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"three", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_process_count(c.output), c.count) << c.output;
  }
}

// The first path is the registry tool and the second the script host; tool_output is keyed by
// these same paths, so they must match exactly.
class ToolSystemToolsTest : public ::testing::Test {
 protected:
  platform::memory::MemoryProcesses processes;
  ToolSystemTools tools{processes,
                        {"C:\\Windows\\System32\\reg.exe", "C:\\Windows\\System32\\ps.exe"},
                        "com.queltmail.desk"};
};

// The lookup stops at the first root that gives a version, so the order of the roots decides which
// installation is reported.
TEST_F(ToolSystemToolsTest, VersionQueriesTheThreeRootsInOrderUntilOneAnswers) {
  // An empty output stands for a tool run that failed, which makes the lookup go through all three
  // roots.
  processes.tool_output["C:\\Windows\\System32\\reg.exe"] = std::nullopt;
  EXPECT_EQ(read_webview2_runtime_version(tools), "not detected");
  ASSERT_EQ(processes.tool_runs.size(), 3u);
  const char* roots[] = {"HKLM\\SOFTWARE\\WOW6432Node", "HKLM\\SOFTWARE", "HKCU\\SOFTWARE"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& run = processes.tool_runs[i];
    EXPECT_EQ(run.limit, std::chrono::milliseconds(15000));
    ASSERT_EQ(run.args.size(), 5u);  // the program, then exactly four arguments
    EXPECT_EQ(run.args[1], "query");
    EXPECT_EQ(run.args[2],
              std::string(roots[i]) +
                  "\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
    EXPECT_EQ(run.args[3], "/v");
    EXPECT_EQ(run.args[4], "pv");
  }

  // Earlier runs are cleared so that the single run counted below belongs to the second lookup
  // alone.
  processes.tool_runs.clear();
  processes.tool_output["C:\\Windows\\System32\\reg.exe"] = "    pv    REG_SZ    120.0.1\r\n";
  EXPECT_EQ(read_webview2_runtime_version(tools), "120.0.1");
  EXPECT_EQ(processes.tool_runs.size(), 1u);
}

// The flag selects the stopping script, and the encoded argument is rebuilt with the same two
// functions the tool is expected to use, so this test pins the command line and not the script
// text.
TEST_F(ToolSystemToolsTest, ProcessCountRunsTheEncodedScriptAndParsesItsOutput) {
  processes.tool_output["C:\\Windows\\System32\\ps.exe"] = "3\r\n";
  EXPECT_EQ(stop_leftover_webview_processes(tools, true), 3u);
  ASSERT_EQ(processes.tool_runs.size(), 1u);
  const auto& args = processes.tool_runs[0].args;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], "-NoProfile");
  EXPECT_EQ(args[2], "-NonInteractive");
  EXPECT_EQ(args[3], "-EncodedCommand");
  EXPECT_EQ(args[4], encode_powershell_command(webview_cleanup_script("com.queltmail.desk", true)));

  // Unreadable output and a failed run both give an empty result, which keeps "unknown" distinct
  // from a count of zero.
  processes.tool_output["C:\\Windows\\System32\\ps.exe"] = "not a number";
  EXPECT_EQ(stop_leftover_webview_processes(tools, false), std::nullopt);
  processes.tool_output["C:\\Windows\\System32\\ps.exe"] = std::nullopt;
  EXPECT_EQ(stop_leftover_webview_processes(tools, false), std::nullopt);
}

// The wait comes first in the script, since the web view processes belong to the program that is
// still closing. After 15 seconds, or if the process is already gone, the script goes on to stop
// them.
TEST_F(ToolSystemToolsTest, ScheduledCleanupWaitsForTheProcessThenStops) {
  ASSERT_TRUE(tools.schedule_webview_cleanup(4242));
  ASSERT_EQ(processes.spawned.size(), 1u);
  const auto& args = processes.spawned[0].args;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[4], encode_powershell_command(
                         "Wait-Process -Id 4242 -Timeout 15 -ErrorAction SilentlyContinue; " +
                         webview_cleanup_script("com.queltmail.desk", true)));
}

}  // namespace
}  // namespace quelt::boot_guard
