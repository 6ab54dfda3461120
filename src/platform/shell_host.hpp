#pragma once
// The desktop shell the application runs in: windows with a web view, the event loop and the
// application's exit. Called on the main thread unless a method says otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/page_call.hpp"
#include "platform/window.hpp"
#include "platform/window_config.hpp"
#include "util/result.hpp"

namespace quelt::platform {

// The answer to one request of the application's own content scheme.
struct ContentResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::vector<std::uint8_t> body;
};

// Answers one content request. Called on the main thread; `respond` may be called once, from
// any thread (the shell finishes the response on the main thread).
using ContentHandler =
    std::function<void(const std::string& url, std::function<void(ContentResponse)> respond)>;

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Brings up the toolkit and the web engine ("builds the application"); called once, on the
  // main thread, before any window is created. Fails with the toolkit's text.
  virtual Status start() = 0;

  // Builds a window from its configuration. `visible` overrides config.visible.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config,
                                                        WindowHandlers handlers, bool visible) = 0;
  // Receives every invoke of a page; installed once before the first window. `invoke_key` is
  // the per-launch secret the shell puts into the page's script. Calls arrive on the main
  // thread; the handler answers false for a call it dropped, which then never gets a reply.
  virtual void set_page_call_handler(std::string invoke_key,
                                     std::function<bool(PageCall call)> handler) = 0;
  // Serves the application's own content; installed once before the first window.
  virtual void set_content_handler(ContentHandler handler) = 0;
  // The window-event handler; installed once before run().
  virtual void set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) = 0;

  // Runs the event loop on the calling (main) thread; `on_ready` runs once inside the loop
  // before any window event. Returns the exit code when the loop ends.
  virtual int run(std::function<void()> on_ready) = 0;
  // Ends the event loop and the process with `code`. Callable from any thread.
  virtual void exit(int code) = 0;

  virtual EventLoop& event_loop() = 0;

  // Sends a named event with a JSON payload to the page of the window labelled `target`, or to
  // every window when `target` is empty. Events reach only pages of the application's own
  // origin. Main thread.
  virtual Status emit(std::string_view event, std::string_view payload_json,
                      std::string_view target) = 0;
};

}  // namespace quelt::platform
