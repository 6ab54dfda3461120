#pragma once
// Runs a system tool without a console window (CREATE_NO_WINDOW): standard input empty,
// standard output and standard error captured, waited for to its end with no time limit. The
// program is named by its full path and never looked up or started through a shell; the
// arguments are quoted by the usual rules of the Windows command line, so each arrives at the
// tool as one argument whatever it holds. Any thread.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform::windows {

struct ToolOutcome {
  DWORD exit_code = 0;
  std::string out;  // as the tool wrote it (bytes)
  std::string err;
};

// Fails with the system error text when the tool cannot be started.
Result<ToolOutcome> run_hidden_tool(const std::filesystem::path& program,
                                    const std::vector<std::wstring>& arguments);

// One argument quoted for the command line: unchanged unless it is empty or holds a blank, a
// tab or a double quote; otherwise in double quotes, with backslashes doubled where they
// precede a quote.
std::wstring quote_argument(std::wstring_view argument);
// The program (always quoted) and its arguments, joined by blanks.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::wstring>& arguments);

}  // namespace quelt::platform::windows
