#include "platform/linux/page_channel_linux.hpp"

#include <cstdio>
#include <memory>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_bridge_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "util/wipe.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// The WebKit message of a waiting call, released on the main thread wherever its last owner
// lets go of it (a task command's reply ends on a worker thread).
using WaitingCall = GObjectPtr<WebKitUserMessage>;

std::shared_ptr<WaitingCall> hold_on_main_thread(GtkShellHost& host, WaitingCall message) {
  return std::shared_ptr<WaitingCall>(new WaitingCall(std::move(message)),
                                      [&host](WaitingCall* held) {
                                        if (host.on_main_thread()) {
                                          delete held;
                                        } else {
                                          host.post([held] { delete held; });
                                        }
                                      });
}

// A reply text on its way to the main thread; wiped wherever it ends.
struct ReplyText {
  std::string text;
  ReplyText() = default;
  ReplyText(const ReplyText&) = delete;
  ReplyText& operator=(const ReplyText&) = delete;
  ~ReplyText() { wipe(text); }
};

// Main thread: sends the envelope as the reply of `message`, from a buffer of its own.
void send_reply(WebKitUserMessage* message, ReplyText& envelope) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReplyMessage, reply_variant(envelope.text)));
}

}  // namespace

PageChannel::PageChannel(GtkShellHost& host, std::string label, WebKitWebView* view)
    : host_(host), label_(std::move(label)), view_(view) {
  handler_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
}

PageChannel::~PageChannel() { detach(); }

void PageChannel::detach() {
  if (view_ != nullptr && handler_ != 0 && g_signal_handler_is_connected(view_, handler_)) {
    g_signal_handler_disconnect(view_, handler_);
  }
  view_ = nullptr;
  handler_ = 0;
}

gboolean PageChannel::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                      gpointer self) noexcept {
  try {
    return static_cast<PageChannel*>(self)->receive(message) ? TRUE : FALSE;
  } catch (...) {
    std::fputs("quelt-mail: a page call could not be handled\n", stderr);
    return TRUE;  // ours, and dropped
  }
}

bool PageChannel::receive(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) {
    return false;  // not the bridge's: WebKit answers it as unhandled
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kCallFormat))) {
    return true;
  }
  const gchar* key = nullptr;
  const gchar* frame_uri = nullptr;
  gboolean main_frame = FALSE;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s&sb&s)", &key, &frame_uri, &main_frame, &text);

  PageCall call;
  if (!read_bridge_message(text, call)) {
    return true;
  }
  call.invoke_key = key;
  call.page_url = frame_uri;
  call.main_frame = main_frame != FALSE;
  call.window_label = label_;
  call.webview_label = label_;
  auto waiting = hold_on_main_thread(host_, g_object_share(message));
  GtkShellHost& host = host_;
  call.reply = [&host, waiting](bool ok, std::string body, bool raw) {
    auto envelope = std::make_shared<ReplyText>();
    envelope->text = reply_envelope(ok, body, raw);
    wipe(body);
    host.post([waiting, envelope] { send_reply(waiting->get(), *envelope); });
  };
  (void)host_.deliver_page_call(std::move(call));
  return true;
}

}  // namespace quelt::platform::linux_adapter
