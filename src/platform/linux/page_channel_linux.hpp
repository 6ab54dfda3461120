#pragma once
// The command channel of one window's pages, on the window's side.
//
// The bridge lives in the web process (web_extension/): installed only in the main frame of the
// application's own pages, it turns each invoke into a WebKit user message to this window,
// carrying the invoke key and the calling frame's address and kind as the web engine reports
// them. This class receives those messages, hands each call to the core, and sends the reply.
//
// Every WebKit object of a call (the message, the reply) is created, used and released on the
// main thread, whichever thread answers. A reply's text lives in one buffer that is wiped once
// the reply has been handed to WebKit. A call the core drops is released unanswered: the page's
// promise then simply stays pending.
//
// Main thread only, except the reply functions handed to the core (any thread).

#include <webkit2/webkit2.h>

#include <string>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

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

  GtkShellHost& host_;
  std::string label_;
  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;
};

}  // namespace quelt::platform::linux_adapter
