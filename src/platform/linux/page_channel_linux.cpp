/*
 * Connects one web view to the core. A connect message from the view makes a socket pair, one end
 * kept in a PagePipe and the other sent back in the reply; each frame then read from the pipe is
 * decoded, turned into a PageCall and delivered to the host. Answers return through the call's
 * reply function, which holds the pipe weakly and writes on the main thread.
 */
#include "platform/linux/page_channel_linux.hpp"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_bridge_linux.hpp"
#include "platform/linux/page_frames_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"
#include "platform/linux/page_pipe_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "util/wipe.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// Main thread: writes the reply to call `id`, unless its pipe has closed meanwhile.
void write_reply(const std::weak_ptr<PagePipe>& to, std::uint64_t id, std::string& envelope) {
  // Built even when the pipe is gone, because reply_frame also wipes the envelope.
  std::string frame = reply_frame(id, envelope);
  if (auto pipe = to.lock()) {
    (void)pipe->send(std::move(frame));  // a refused frame is wiped by send
  } else {
    wipe(frame);
  }
}

// A reply text on its way to the main thread; wiped wherever it ends.
struct ReplyText {
  // With copying deleted, the posted closure and the reply function share this one text, and the
  // last of them to let go wipes it, even if the closure never runs.
  std::string text;
  ReplyText() = default;
  ReplyText(const ReplyText&) = delete;
  ReplyText& operator=(const ReplyText&) = delete;
  ~ReplyText() { wipe(text); }
};

}  // namespace

PageChannel::PageChannel(GtkShellHost& host, std::string label, WebKitWebView* view)
    : host_(host), label_(std::move(label)), view_(view) {
  handler_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
}

PageChannel::~PageChannel() { detach(); }

void PageChannel::detach() {
  // Running this twice is harmless: the cleared members make the destructor's call do nothing
  // after an earlier detach.
  if (view_ != nullptr && handler_ != 0 && g_signal_handler_is_connected(view_, handler_)) {
    g_signal_handler_disconnect(view_, handler_);
  }
  view_ = nullptr;
  handler_ = 0;
  // Closed explicitly because a running pipe callback holds its own reference, so reset() alone
  // could leave the pipe reading into this object.
  if (pipe_) pipe_->close();
  pipe_.reset();
}

gboolean PageChannel::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                      gpointer self) noexcept {
  try {
    // An exception must not unwind through GLib's C frames, so it ends here.
    return static_cast<PageChannel*>(self)->receive(message) ? TRUE : FALSE;
  } catch (...) {
    std::fputs("quelt-mail: a page call could not be handled\n", stderr);
    return TRUE;  // ours, and dropped
  }
}

bool PageChannel::receive(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kConnectMessage) != 0) {
    return false;  // not the bridge's: WebKit answers it as unhandled
  }
  connect(message);
  return true;
}

void PageChannel::connect(WebKitUserMessage* message) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::fputs("quelt-mail: no page pipe could be made\n", stderr);
    return;  // unanswered: the extension's calls stay pending
  }
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&ends[1], 1));  // takes the end
  // close() does not run the closed handler, so the old pipe cannot clear the new one. Late
  // replies to the old pipe are dropped, not sent to the new process.
  if (pipe_) pipe_->close();
  pipe_ = PagePipe::open(
      ends[0], [this](PagePipe& pipe, std::string_view frame) { receive_call(pipe, frame); },
      [this] { pipe_.reset(); });
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kPipeMessage, nullptr, fds.get()));
}

void PageChannel::receive_call(PagePipe& pipe, std::string_view frame) {
  const auto call_frame = decode_call_frame(frame);
  if (!call_frame) {
    pipe.close();  // not the extension's: nothing after it can be trusted to line up
    // close() skips the closed handler, so the member is cleared here, but only if it still holds
    // this pipe.
    if (pipe_.get() == &pipe) pipe_.reset();
    return;
  }
  PageCall call;
  // The frame itself was well formed, so only this call is dropped and the pipe stays open.
  if (!read_bridge_message(call_frame->text, call)) {
    return;
  }
  call.invoke_key = call_frame->invoke_key;
  call.page_url = call_frame->frame_uri;
  call.main_frame = call_frame->main_frame;
  call.window_label = label_;
  call.webview_label = label_;
  GtkShellHost& host = host_;
  // Captures the host and a weak pipe but not this channel, so an answer may come after the
  // channel is gone; the host must outlive it.
  call.reply = [&host, to = pipe.weak_from_this(), id = call_frame->id](bool ok, std::string body,
                                                                        bool raw) {
    auto envelope = std::make_shared<ReplyText>();
    envelope->text = reply_envelope(ok, body, raw);
    wipe(body);
    // The pipe has no lock, so other threads only build the envelope and post the write.
    if (host.on_main_thread()) {
      write_reply(to, id, envelope->text);
    } else {
      host.post([to, id, envelope] { write_reply(to, id, envelope->text); });
    }
  };
  (void)host_.deliver_page_call(std::move(call));
}

}  // namespace quelt::platform::linux_adapter
