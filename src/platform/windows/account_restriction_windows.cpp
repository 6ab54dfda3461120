/*
 * Replaces inherited access on a file with a full-control grant to the current account, by running
 * icacls.exe and judging it by its exit code. The outermost call,
 * restrict_file_to_current_account, only adds the path to the error; grant_current_account_only
 * first tries the SID that whoami.exe prints, then the user name. Tool output is decoded leniently
 * because it may end up in messages, while names and SIDs are checked strictly because they become
 * part of a grant. The one state shared between calls is the SID cached in current_user_sid.
 */
#include "platform/windows/account_restriction_windows.hpp"

#include <lmcons.h>
#include <windows.h>

#include <mutex>

#include "platform/windows/hidden_tool_windows.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "util/utf8.hpp"

namespace quelt::platform::windows {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string trimmed_text(std::string_view bytes) {
  const std::string text = utf8::decode_lossy(bytes);
  return std::string(utf8::trim(text));
}

// A hyphen is accepted only after at least one digit, so "S-1--5" fails at the second hyphen, and
// "S-1-" passes the length check but ends with no digits and fails too.
bool is_sid(std::string_view text) {
  if (text.size() < 4 || text.size() > 184 || !text.starts_with("S-1-")) {
    return false;
  }
  // Groups of digits separated by single hyphens, after "S-".
  std::string_view groups = text.substr(2);
  std::size_t digits = 0;
  for (const char c : groups) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '-' && digits > 0) {
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// The first call returns the size with the terminator, the second the length without it. A result
// of `size` or more means the value grew in between; a variable set to an empty value counts as
// unset.
std::optional<std::wstring> environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return value;
}

// Valid text only: a name with an unpaired surrogate counts as none.
std::optional<std::string> strict_text(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // This call has no output buffer: it only checks that the text converts, and from_wide does the
  // conversion. Empty text returns earlier because the API rejects a zero length.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                          0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  return from_wide(wide);
}

std::string current_user_name() {
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  if (::GetUserNameW(name, &size) != FALSE && size > 0) {
    // On success `size` counts the terminating null, hence the minus one.
    if (auto text = strict_text(std::wstring_view(name, size - 1))) return *text;
  }
  if (auto variable = environment(L"USERNAME")) {
    if (auto text = strict_text(*variable)) return *text;
  }
  return {};
}

}  // namespace

std::filesystem::path system32_tool_path(std::wstring_view tool,
                                         const std::optional<std::wstring>& system_root) {
  std::filesystem::path root = L"C:\\Windows";
  if (system_root && std::filesystem::path(*system_root).is_absolute()) {
    root = *system_root;
  }
  return root / L"System32" / tool;
}

std::filesystem::path system32_tool_path(std::wstring_view tool) {
  return system32_tool_path(tool, environment(L"SystemRoot"));
}

std::optional<std::string> sid_from_whoami_output(std::string_view output) {
  const std::string text = utf8::decode_lossy(output);
  std::string_view rest = trim_ascii(text);
  // Taking the last comma keeps a comma inside the account name harmless: "pc\a,b","S-1-5-21-7"
  // still leaves "S-1-5-21-7", whose quotes are then stripped. Without a comma the whole text is
  // tested.
  if (const auto comma = rest.rfind(','); comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
  }
  rest = trim_ascii(rest);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  if (!is_sid(rest)) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::string acl_failure_text(std::string_view out, std::string_view err) {
  const std::string joined = trimmed_text(out) + " " + trimmed_text(err);
  // The second trim drops the joining blank when either output is empty; if both are, the text is
  // empty.
  return std::string(utf8::trim(joined));
}

Status lock_down_file_acl(const std::filesystem::path& path, std::string_view account) {
  const auto grant = to_wide(std::string(account) + ":(F)");
  if (!grant) {
    return fail("icacls could not run: " + os_error_text_of(ERROR_INVALID_PARAMETER),
                ErrorKind::kIo);
  }
  auto run = run_hidden_tool(system32_tool_path(L"icacls.exe"),
                             {path.native(), L"/inheritance:r", L"/grant:r", *grant});
  if (!run) {
    return fail("icacls could not run: " + run.error().text, ErrorKind::kIo);
  }
  if (run->exit_code != 0) {
    return fail(acl_failure_text(run->out, run->err), ErrorKind::kIo);
  }
  return {};
}

std::optional<std::string> current_user_sid() {
  static std::once_flag once;
  static std::optional<std::string> sid;
  // A failed lookup is cached as well: later calls return nothing without starting whoami again.
  std::call_once(once, [] {
    auto run =
        run_hidden_tool(system32_tool_path(L"whoami.exe"), {L"/user", L"/fo", L"csv", L"/nh"});
    if (run && run->exit_code == 0) {
      sid = sid_from_whoami_output(run->out);
    }
  });
  return sid;
}

Status grant_current_account_only(const std::filesystem::path& path) {
  std::string failure = "the current account could not be resolved";
  if (auto sid = current_user_sid()) {
    // The asterisk tells icacls that a SID follows, not a name, giving for example
    // "*S-1-5-21-7:(F)".
    auto locked = lock_down_file_acl(path, "*" + *sid);
    if (locked) return {};
    failure = std::move(locked.error().text);
  }
  const std::string user = current_user_name();
  if (!user.empty()) {
    auto locked = lock_down_file_acl(path, user);
    if (locked) return {};
    failure = std::move(locked.error().text);
  }
  return fail(std::move(failure), ErrorKind::kIo);
}

Status restrict_file_to_current_account(const std::filesystem::path& path) {
  if (auto granted = grant_current_account_only(path); !granted) {
    return fail("could not restrict " + from_wide(path.native()) +
                    " to the current account: " + granted.error().text,
                ErrorKind::kIo);
  }
  return {};
}

}  // namespace quelt::platform::windows
