#pragma once
// The command channel of one window's pages, on the window's side.
//
// The bridge lives in the web process (web_extension/): installed only in the main frame of the
// application's own pages, it sends each invoke over a page pipe to this window, carrying the
// invoke key and the calling frame's address and kind as the web engine reports them. The
// extension asks for the pipe with a user message; this class answers with the pipe's other end,
// receives the calls, hands each to the core, and writes the replies.
//
// One pipe per window: a newer one (a new web process for the view) replaces the older. Replies
// are written on the main thread, whichever thread answers; a reply's text lives in one buffer
// that is wiped once written. A call the core drops is released unanswered: the page's promise
// then simply stays pending.
//
// Main thread only, except the reply functions handed to the core (any thread).

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace quelt::platform::linux_adapter {

class GtkShellHost;
class PagePipe;

class PageChannel {
 public:
  // Starts receiving the calls of the pages `view` shows; `label` names the window in each call.
  PageChannel(GtkShellHost& host, std::string label, WebKitWebView* view);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Stops receiving; called while the view still exists, before it goes away.
  void detach();

 private:
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                  gpointer self) noexcept;
  bool receive(WebKitUserMessage* message);
  void connect(WebKitUserMessage* message);
  void receive_call(PagePipe& pipe, std::string_view frame);

  GtkShellHost& host_;
  std::string label_;
  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;
  std::shared_ptr<PagePipe> pipe_;
};

}  // namespace quelt::platform::linux_adapter
