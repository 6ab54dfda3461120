#include "platform/linux/page_channel_linux.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/linux/page_bridge_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "util/wipe.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::size_t kMaxUnanswered = 64;

// One waiting call of the page: its reply object and the JavaScript context of its message.
struct WaitingReply {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

// The WebKit objects of a call are released on the main thread, wherever the last owner of the
// reply function lets go of it (a task command's reply ends on a worker thread).
std::shared_ptr<WaitingReply> hold_on_main_thread(GtkShellHost& host, WaitingReply waiting) {
  return std::shared_ptr<WaitingReply>(new WaitingReply(std::move(waiting)),
                                       [&host](WaitingReply* held) {
                                         if (host.on_main_thread()) {
                                           delete held;
                                         } else {
                                           host.post([held] { delete held; });
                                         }
                                       });
}

// Main thread: resolves the page's promise with the envelope, built as a string value in the
// context of the message it answers.
void answer(const WaitingReply& waiting, const std::string& envelope) {
  GObjectPtr<JSCValue> value(jsc_value_new_string(waiting.context.get(), envelope.c_str()));
  webkit_script_message_reply_return_value(waiting.reply.get(), value.get());
}

// The call the page sent: {key, cmd, json | bytes}; anything else is a call without a key.
PageCall read_message(JSCValue* message) {
  PageCall call;
  GCharPtr text(jsc_value_to_json(message, 0));
  auto parsed = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
  if (text) {
    wipe(text.get(), std::strlen(text.get()));
  }
  if (parsed.is_object() && parsed.contains("key") && parsed["key"].is_string() &&
      parsed.contains("cmd") && parsed["cmd"].is_string()) {
    call.invoke_key = parsed["key"].get<std::string>();
    call.command = parsed["cmd"].get<std::string>();
    if (auto bytes = parsed.find("bytes"); bytes != parsed.end() && bytes->is_string()) {
      gsize length = 0;
      GUcharPtr decoded(g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &length));
      call.bytes = std::vector<std::uint8_t>(decoded.get(), decoded.get() + length);
      wipe(decoded.get(), length);
    } else if (auto json = parsed.find("json"); json != parsed.end() && json->is_string()) {
      call.json_args = json->get<std::string>();
    }
  }
  wipe_json(parsed);
  return call;
}

}  // namespace

PageChannel::PageChannel(GtkShellHost& host, std::string label, WebKitUserContentManager* content)
    : host_(host), label_(std::move(label)), content_(g_object_share(content)) {
  const std::string own_pages = host_.content_scheme() + "://localhost/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  const std::string script = bridge_script(host_.invoke_key());
  UserScriptPtr bridge(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                              allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), bridge.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), kMessageHandlerName, nullptr);
  handler_ = g_signal_connect(content_.get(), "script-message-with-reply-received::quelt",
                              G_CALLBACK(on_script_message), this);
}

PageChannel::~PageChannel() {
  if (handler_ != 0 && g_signal_handler_is_connected(content_.get(), handler_)) {
    g_signal_handler_disconnect(content_.get(), handler_);
  }
}

gboolean PageChannel::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self) noexcept {
  try {
    static_cast<PageChannel*>(self)->receive(message, reply);
  } catch (...) {
    std::fputs("quelt-mail: a page call could not be handled\n", stderr);
  }
  return TRUE;
}

void PageChannel::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  PageCall call = read_message(message);
  call.window_label = label_;
  call.webview_label = label_;
  if (view_ != nullptr) {
    const gchar* uri = webkit_web_view_get_uri(view_);
    call.page_url = uri != nullptr ? uri : "";
  }
  auto waiting = hold_on_main_thread(
      host_, WaitingReply{share_reply(reply), g_object_share(jsc_value_get_context(message))});
  GtkShellHost& host = host_;
  call.reply = [&host, waiting](bool ok, std::string body, bool raw) {
    std::string envelope = reply_envelope(ok, body, raw);
    wipe(body);
    host.post([waiting, envelope = std::move(envelope)]() mutable {
      answer(*waiting, envelope);
      wipe(envelope);
    });
  };
  if (!host_.deliver_page_call(std::move(call))) {
    // Dropped: no answer ever reaches the page for this call.
    unanswered_.push_back(share_reply(reply));
    if (unanswered_.size() > kMaxUnanswered) {
      unanswered_.pop_front();
    }
  }
}

}  // namespace quelt::platform::linux_adapter
