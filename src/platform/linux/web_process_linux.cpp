// The end of a window's web process, reported to the window's handler.

#include "platform/linux/window_linux.hpp"

#include <cstdio>

namespace quelt::platform::linux_adapter {
namespace {

// The switch has no default, so a value it does not list drops to the plain "ended". The results
// are string literals: never null, and not the caller's to free.
const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

}  // namespace

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) noexcept {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (!window->alive() || !window->handlers_.on_web_process_ended) return;
  // GLib calls this from C code, which no exception may cross; under noexcept one that got out
  // would end the whole program.
  try {
    window->handlers_.on_web_process_ended(*window, reason_text(reason));
  } catch (...) {
    std::fputs("quelt-mail: the end of a web process could not be handled\n", stderr);
  }
}

}  // namespace quelt::platform::linux_adapter
