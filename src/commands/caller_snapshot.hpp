#pragma once
// The calling window of a call that runs away from the main thread (an ordered queue): its
// label and the address of its page as they were when the call arrived, taken on the main
// thread. The page guard reads exactly these; every other window operation is refused, since
// the real window may only be used on the main thread.

#include <memory>

#include "platform/window.hpp"
#include "shell/command_request.hpp"

namespace quelt::commands {

// A snapshot of `caller`'s window, or none when the call came from no window. Main thread.
std::shared_ptr<platform::Window> snapshot_caller(const shell::CallingWebView& caller);

}  // namespace quelt::commands
