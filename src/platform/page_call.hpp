#pragma once
// One invoke of the page as the web view delivers it, before any access check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelt::platform {

struct PageCall {
  std::string invoke_key;  // as the page's script sent it
  std::string command;
  // The name the page sent is not text (a lone surrogate, say): `command` is empty, and the
  // call is answered with a failure once its key has been checked.
  bool unreadable_name = false;
  std::string json_args = "{}";                    // the arguments as JSON text...
  std::optional<std::vector<std::uint8_t>> bytes;  // ...or a raw byte body
  // Taken from the shell's own records and from the web engine, never from the page.
  std::string window_label;
  std::string webview_label;
  std::string page_url;     // the address of the frame that sent the call
  bool main_frame = false;  // whether that frame is its web view's main frame
  // Answers the page's promise: resolved with the JSON `body` (or the raw bytes when `raw`), or
  // rejected with the JSON `body`. Callable once, from any thread.
  std::function<void(bool ok, std::string body, bool raw)> reply;
};

}  // namespace quelt::platform
