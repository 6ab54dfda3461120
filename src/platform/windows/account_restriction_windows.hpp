#pragma once
// Cuts a file's access list down to the current Windows account with the system tool
// icacls.exe: inherited entries removed, one explicit grant of full control. The account is
// named by its SID ("*S-1-..."), found once per process with whoami.exe, or, failing that, by
// the user name. Both tools are started by their full path in the System32 folder, without a
// console window.
//
// Texts: "icacls could not run: <system error text>"; a failing icacls run gives its trimmed
// standard output, a blank and its trimmed standard error (trimmed again); the restriction as a
// whole fails with "could not restrict <path> to the current account: <last attempt's text>",
// or "... the current account could not be resolved" when no account could be named.
//
// Any thread; the first callers of current_user_sid wait for its one computation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quelt::platform::windows {

// "<SystemRoot>\System32\<tool>", with C:\Windows when SystemRoot is unset or not absolute.
std::filesystem::path system32_tool_path(std::wstring_view tool);
std::filesystem::path system32_tool_path(std::wstring_view tool,
                                         const std::optional<std::wstring>& system_root);

// The SID in whoami's "/user /fo csv /nh" output: the last comma-separated field, trimmed and
// unquoted, when it reads S-1-<digits>(-<digits>)* and is 4 to 184 bytes long.
std::optional<std::string> sid_from_whoami_output(std::string_view output);

// The failure text of an icacls run from its two outputs (invalid UTF-8 replaced).
std::string acl_failure_text(std::string_view out, std::string_view err);

// One icacls run: <path> /inheritance:r /grant:r <account>:(F).
Status lock_down_file_acl(const std::filesystem::path& path, std::string_view account);

// The current account's SID, computed once per process; nothing when whoami cannot tell.
std::optional<std::string> current_user_sid();

// The SID form first, then the user name (GetUserNameW, else USERNAME); the failure's text is
// the last attempt's alone (the reason of the key files' message).
Status grant_current_account_only(const std::filesystem::path& path);

// The same, failing with the whole "could not restrict <path> ..." text.
Status restrict_file_to_current_account(const std::filesystem::path& path);

}  // namespace quelt::platform::windows
