#pragma once
// The command channel of one window's pages: the bridge script in the top frame of the
// application's own pages, the script-message handler with reply that receives their calls,
// and the replies.
//
// A reply is built in the JavaScript context of the message it answers, and every WebKit
// object of a call (the reply object, that context, the reply value) is created, used and
// released on the main thread, whichever thread answers: creating and destroying a context
// per reply, or releasing WebKit objects elsewhere, corrupts the web engine's heap.
// A call without the right key is never answered; its reply object is kept (at most 64 per
// window, the oldest released first) so that the page's promise simply stays pending.
//
// Main thread only, except the reply functions handed to the core (any thread).

#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/webkit_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {

class GtkShellHost;

class PageChannel {
 public:
  // Injects the bridge into `content` and starts receiving the calls of pages shown by the web
  // view that `content` belongs to; `label` names the window in each call.
  PageChannel(GtkShellHost& host, std::string label, WebKitUserContentManager* content);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // The web view whose page URL each call carries; null once it is gone.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) noexcept;
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);

  GtkShellHost& host_;
  std::string label_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;
  std::deque<ScriptMessageReplyPtr> unanswered_;
};

}  // namespace quelt::platform::linux_adapter
