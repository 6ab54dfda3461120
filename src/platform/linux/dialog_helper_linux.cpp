/*
 * Carries a message dialog over a process boundary: the request travels as command-line arguments
 * and the answer comes back as the exit code. show_dialog_in_helper is the asking side,
 * run_dialog_mode the side that shows the dialog, and each pair of converters must be changed
 * together. Whatever goes wrong between the two ends as kClosed, so a caller cannot tell a failure
 * from a dialog that was closed.
 */
#include "platform/linux/dialog_helper_linux.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/dialogs_linux.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

// Dialog texts are the program's own and short; anything far longer is no request of ours.
constexpr std::size_t kMaxDialogText = 64 * 1024;

const char* icon_word(Dialogs::Icon icon) {
  switch (icon) {
    case Dialogs::Icon::kInfo:
      return "info";
    case Dialogs::Icon::kWarning:
      return "warning";
    case Dialogs::Icon::kError:
      return "error";
  }
  return "info";
}

}  // namespace

std::vector<std::string> dialog_arguments(const DialogRequest& request) {
  return {kShowDialogSwitch, icon_word(request.icon),
          request.buttons == Dialogs::Buttons::kYesNo ? "yes-no" : "ok", request.title,
          request.text};
}

// The count includes the program name: name, switch, icon, buttons, title, text. The words must
// match those dialog_arguments writes, and an unknown one refuses the whole request.
std::optional<DialogRequest> parse_dialog_arguments(const std::vector<std::string>& args) {
  if (args.size() != 6 || args[1] != kShowDialogSwitch) return std::nullopt;
  DialogRequest request;
  if (args[2] == "info") {
    request.icon = Dialogs::Icon::kInfo;
  } else if (args[2] == "warning") {
    request.icon = Dialogs::Icon::kWarning;
  } else if (args[2] == "error") {
    request.icon = Dialogs::Icon::kError;
  } else {
    return std::nullopt;
  }
  if (args[3] == "ok") {
    request.buttons = Dialogs::Buttons::kOk;
  } else if (args[3] == "yes-no") {
    request.buttons = Dialogs::Buttons::kYesNo;
  } else {
    return std::nullopt;
  }
  for (std::size_t i : {4u, 5u}) {
    // The limit is in bytes and holds for title and text separately; 65536 bytes pass, 65537 do
    // not. GTK requires its strings to be UTF-8, which command-line arguments need not be.
    if (args[i].size() > kMaxDialogText || !utf8::is_valid(args[i])) return std::nullopt;
  }
  request.title = args[4];
  request.text = args[5];
  return request;
}

int dialog_exit_code(Dialogs::Answer answer) {
  switch (answer) {
    case Dialogs::Answer::kOk:
      return kDialogExitOk;
    case Dialogs::Answer::kYes:
      return kDialogExitYes;
    case Dialogs::Answer::kNo:
      return kDialogExitNo;
    case Dialogs::Answer::kClosed:
      return kDialogExitClosed;
  }
  return kDialogExitClosed;
}

// The button codes start at 10, so an ordinary exit with 0 or 1 is not taken for an answer.
Dialogs::Answer dialog_answer(int exit_code) {
  switch (exit_code) {
    case kDialogExitOk:
      return Dialogs::Answer::kOk;
    case kDialogExitYes:
      return Dialogs::Answer::kYes;
    case kDialogExitNo:
      return Dialogs::Answer::kNo;
    default:
      return Dialogs::Answer::kClosed;
  }
}

std::optional<int> run_dialog_mode(int argc, char** argv) {
  // The count is checked first, since argv[1] is null when there are no arguments.
  if (argc < 2 || std::string_view(argv[1]) != kShowDialogSwitch) return std::nullopt;
  const std::vector<std::string> args(argv, argv + argc);
  auto request = parse_dialog_arguments(args);
  if (!request) {
    std::fprintf(stderr, "usage: %s %s <info|warning|error> <ok|yes-no> <title> <text>\n", argv[0],
                 kShowDialogSwitch);
    return kDialogExitUsage;
  }
  return dialog_exit_code(
      run_message_dialog(request->title, request->text, request->icon, request->buttons));
}

Dialogs::Answer show_dialog_in_helper(const std::filesystem::path& helper,
                                      const DialogRequest& request) {
  std::vector<std::string> args{helper.string()};
  for (auto& argument : dialog_arguments(request)) args.push_back(std::move(argument));
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so that vector must be complete before this loop
  // and unchanged until the spawn; growing it could move the strings.
  for (const auto& argument : args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The child gets this process's environment, where it finds the display to open.
  if (::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s\n%s\n", request.title.c_str(), request.text.c_str());
    return Dialogs::Answer::kClosed;
  }
  int status = 0;
  pid_t done = 0;
  // A signal can interrupt the wait before the child ends; any other error leaves the loop with
  // done at -1 and is answered as kClosed below.
  while ((done = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != child || !WIFEXITED(status)) return Dialogs::Answer::kClosed;
  return dialog_answer(WEXITSTATUS(status));
}

}  // namespace quelt::platform::linux_adapter
