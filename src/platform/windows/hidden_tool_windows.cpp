/*
 * Runs a console program without a window and returns its output, error output and exit code. The
 * arguments are quoted into one command line, the tool is started with two pipes and an empty
 * input, and both pipes are read at once until they close. After that the exit code is fetched.
 * The caller is blocked until the tool ends, and a non-zero exit code is still a successful
 * result.
 */
#include "platform/windows/hidden_tool_windows.hpp"

#include <thread>

#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"

namespace quelt::platform::windows {
namespace {

// Reads a pipe to its end; run on a thread of its own so that neither pipe can fill up and
// stall the tool while the other is read.
void drain(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  // Once the last write end is closed, ReadFile fails with a broken pipe, which is the normal end
  // here.
  while (::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) != FALSE && got > 0) {
    into.append(buffer, got);
  }
}

}  // namespace

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged. An empty
// argument must be quoted too, or it would vanish from the line.
std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  // Backslashes are held back because their meaning depends on what follows. Before a quote they
  // are doubled and one more escapes the quote, so 1 becomes 3; before other characters they stay
  // as they are.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::wstring>& arguments) {
  // The program is quoted plainly, since a Windows path cannot contain a quote.
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line.append(quote_argument(argument));
  }
  return line;
}

Result<ToolOutcome> run_hidden_tool(const std::filesystem::path& program,
                                    const std::vector<std::wstring>& arguments) {
  // Handles must be inheritable to be named in the handle list further down.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (::CreatePipe(&out_read, &out_write, &inheritable, 0) == FALSE) {
    return fail_last_os_error();
  }
  UniqueFileHandle out_reader(out_read);
  UniqueFileHandle out_writer(out_write);
  if (::CreatePipe(&err_read, &err_write, &inheritable, 0) == FALSE) {
    return fail_last_os_error();
  }
  UniqueFileHandle err_reader(err_read);
  UniqueFileHandle err_writer(err_write);
  // Our ends stay in this process.
  ::SetHandleInformation(out_reader.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_reader.get(), HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL ends at once, so a tool that asks for input does not wait.
  UniqueFileHandle null_input(::CreateFileW(L"NUL", GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                            OPEN_EXISTING, 0, nullptr));
  if (!null_input) {
    return fail_last_os_error();
  }

  // Only these three handles reach the tool, whatever else this process has open.
  HANDLE inherited[] = {null_input.get(), out_writer.get(), err_writer.get()};
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  // The call above fails by design and only reports the size needed. The storage and the handle
  // array must outlive the list, which the order of declaration ensures.
  std::vector<std::uint8_t> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) == FALSE) {
    return fail_last_os_error();
  }
  struct AttributeListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListOwner() { ::DeleteProcThreadAttributeList(list); }
  } attribute_owner{attributes};
  if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof(inherited), nullptr, nullptr) == FALSE) {
    return fail_last_os_error();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_writer.get();
  startup.StartupInfo.hStdError = err_writer.get();
  startup.lpAttributeList = attributes;

  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring line = command_line(program, arguments);
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &startup.StartupInfo, &process) == FALSE) {
    return fail_last_os_error();
  }
  UniqueFileHandle process_handle(process.hProcess);
  UniqueFileHandle thread_handle(process.hThread);
  // The tool holds the write ends now; ours must go, or the reads never see the end.
  out_writer.reset();
  err_writer.reset();
  null_input.reset();

  ToolOutcome outcome;
  // The two readers fill different strings and need no lock. The join must come before outcome is
  // used or returned, as the thread writes into it.
  std::thread err_thread([&] { drain(err_reader.get(), outcome.err); });
  drain(out_reader.get(), outcome.out);
  err_thread.join();
  ::WaitForSingleObject(process_handle.get(), INFINITE);
  // Asked only after the wait, because a running process would answer STILL_ACTIVE.
  if (::GetExitCodeProcess(process_handle.get(), &outcome.exit_code) == FALSE) {
    return fail_last_os_error();
  }
  return outcome;
}

}  // namespace quelt::platform::windows
