#pragma once
// The program's dialog-only mode: one message dialog in a process of its own, so that a dialog
// appears whatever the main thread of the program that asked for it is doing.
//
//   <executable> --show-dialog <info|warning|error> <ok|yes-no> <title> <text>
//
// The mode reads nothing but its arguments: it claims no single instance, touches no marker,
// log or setting, and starts no web view. Its exit code is the button (kDialogExit*).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace quelt::platform::linux_adapter {

inline constexpr const char* kShowDialogSwitch = "--show-dialog";
inline constexpr int kDialogExitOk = 10;
inline constexpr int kDialogExitYes = 11;
inline constexpr int kDialogExitNo = 12;
inline constexpr int kDialogExitClosed = 13;
inline constexpr int kDialogExitUsage = 2;

struct DialogRequest {
  Dialogs::Icon icon = Dialogs::Icon::kInfo;
  Dialogs::Buttons buttons = Dialogs::Buttons::kOk;
  std::string title;
  std::string text;
};

// The helper's arguments after the executable's name, and their reader (nothing when `args`,
// program name first, is not exactly a well-formed dialog request).
std::vector<std::string> dialog_arguments(const DialogRequest& request);
std::optional<DialogRequest> parse_dialog_arguments(const std::vector<std::string>& args);
int dialog_exit_code(Dialogs::Answer answer);
// kClosed for every code that names no button (a crash, a usage error, no display).
Dialogs::Answer dialog_answer(int exit_code);

// When `argv` asks for the dialog-only mode: shows the dialog and answers the exit code;
// nothing otherwise (the program then starts as usual).
std::optional<int> run_dialog_mode(int argc, char** argv);

// Runs `helper` in the dialog-only mode and waits for the answer; kClosed when it could not
// run. Any thread.
Dialogs::Answer show_dialog_in_helper(const std::filesystem::path& helper,
                                      const DialogRequest& request);

}  // namespace quelt::platform::linux_adapter
