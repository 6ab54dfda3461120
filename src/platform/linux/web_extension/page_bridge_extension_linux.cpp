// The web-process side of the page channel: a WebKit web extension that every web process of the
// program loads (web_context_linux.cpp names its folder and hands it its initialisation data).
//
// When the window object of a frame is created, before any script of its document runs, the
// extension installs the bridge script, and only when the frame is the main frame and shows a
// page of the application's own content. The bridge keeps the post function the extension gives
// it in a closure; each post becomes a call frame on the page's pipe to the window carrying the
// invoke key (which never enters the page), the frame's address and whether it is the main
// frame, both read at the moment of the call. The address is the calling document's own
// location: the frame's address in the engine can name a navigation that was refused or handed
// off as a download while the document stayed. Sub-frames, whatever their
// origin, get nothing. The pipe is asked for with a user message before the page's first call;
// calls made meanwhile wait for it, in order.
//
// Everything here runs on the web process's main thread.

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <cstring>  // explicit_bzero
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "page_bridge_script.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_frames_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"
#include "platform/linux/page_pipe_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// What the window handed over when the process started; lives as long as the process.
struct ExtensionState {
  WebKitWebExtension* extension = nullptr;
  std::string invoke_key;
  std::vector<std::string> own_pages;  // address prefixes of the application's own pages
};

ExtensionState& state() {
  static ExtensionState instance;
  return instance;
}

// What one installed bridge posts for: its page, and its frame while the frame exists.
struct Binding {
  guint64 page_id = 0;
  GWeakRef frame{};
  Binding() { g_weak_ref_init(&frame, nullptr); }
  ~Binding() { g_weak_ref_clear(&frame); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
};

void drop_binding(gpointer binding) noexcept { delete static_cast<Binding*>(binding); }

void warn(const char* what) noexcept { std::fprintf(stderr, "quelt-mail web process: %s\n", what); }

// One page's way to its window: the pipe, the calls made before it arrived, and the settle
// function of every call still waiting for its reply.
struct PageLink {
  std::shared_ptr<PagePipe> pipe;
  bool asked = false;
  std::vector<std::string> waiting;
  std::unordered_map<std::uint64_t, GObjectPtr<JSCValue>> pending;
};

std::unordered_map<guint64, PageLink>& links() {
  static std::unordered_map<guint64, PageLink> instance;
  return instance;
}

void drop_link(gpointer page_id, GObject*) noexcept {
  const auto found = links().find(*static_cast<guint64*>(page_id));
  delete static_cast<guint64*>(page_id);
  if (found == links().end()) return;
  if (found->second.pipe) found->second.pipe->close();
  links().erase(found);
}

// The link of `page`, made on its first call and dropped with the page.
PageLink& link_of(WebKitWebPage* page) {
  const guint64 id = webkit_web_page_get_id(page);
  auto [found, made] = links().try_emplace(id);
  if (made) g_object_weak_ref(G_OBJECT(page), drop_link, new guint64(id));
  return found->second;
}

// A reply frame from the window: hands the envelope to the call's settle function.
void settle_call(PageLink& link, std::string_view frame) {
  const auto reply = decode_reply_frame(frame);
  if (!reply) return;
  const auto found = link.pending.find(reply->id);
  if (found == link.pending.end()) return;
  GObjectPtr<JSCValue> settle = std::move(found->second);
  link.pending.erase(found);
  std::string envelope(reply->envelope);  // the settle function takes a terminated text
  GObjectPtr<JSCValue> ignored(
      jsc_value_function_call(settle.get(), G_TYPE_STRING, envelope.c_str(), G_TYPE_NONE));
  explicit_bzero(envelope.data(), envelope.size());
}

// The window's answer to the request for a pipe. Without a pipe the waiting calls are dropped
// (their promises stay pending) and the next call asks again.
void on_pipe(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  const std::unique_ptr<guint64> page_id(static_cast<guint64*>(data));
  GError* raw_error = nullptr;
  GObjectPtr<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  const auto found = links().find(*page_id);
  if (found == links().end()) return;
  PageLink& link = found->second;
  link.asked = false;
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply.get()) : nullptr;
  const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1
                     ? g_unix_fd_list_get(fds, 0, nullptr)
                     : -1;
  if (fd < 0 || g_strcmp0(webkit_user_message_get_name(reply.get()), kPipeMessage) != 0) {
    if (fd >= 0) close(fd);
    warn("the window gave no page pipe");
    for (auto& frame : link.waiting) explicit_bzero(frame.data(), frame.size());
    link.waiting.clear();
    link.pending.clear();
    return;
  }
  const guint64 id = *page_id;
  link.pipe = PagePipe::open(
      fd,
      [id](PagePipe&, std::string_view frame) {
        const auto at = links().find(id);
        if (at != links().end()) settle_call(at->second, frame);
      },
      [id] {
        // The window closed it (a newer pipe, or the window went away): unanswered calls stay
        // pending, and the next call asks for a new pipe.
        const auto at = links().find(id);
        if (at == links().end()) return;
        at->second.pipe.reset();
        at->second.pending.clear();
      });
  for (auto& frame : link.waiting) (void)link.pipe->send(std::move(frame));
  link.waiting.clear();
}

// The address of the document whose script made the call: its location, read through the
// global object of the settle function's context. Page scripts cannot redefine `location` or
// its `href`, and a refused or handed-off navigation leaves both as they were.
std::string caller_address(JSCValue* settle) {
  JSCContext* context = jsc_value_get_context(settle);  // borrowed from the value
  GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
  GObjectPtr<JSCValue> location(jsc_value_object_get_property(global.get(), "location"));
  if (!location || !jsc_value_is_object(location.get())) return {};
  GObjectPtr<JSCValue> href(jsc_value_object_get_property(location.get(), "href"));
  if (jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    return {};
  }
  if (!href || !jsc_value_is_string(href.get())) return {};
  const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(href.get()), g_free);
  return text ? std::string(text.get()) : std::string();
}

// The bridge's post(message, settle).
void on_post(const char* message, JSCValue* settle, gpointer data) noexcept {
  auto* binding = static_cast<Binding*>(data);
  GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, binding->page_id);
  if (!frame || page == nullptr || message == nullptr || !jsc_value_is_function(settle)) {
    return;
  }
  try {
    static std::uint64_t next_call = 1;
    const std::uint64_t id = next_call++;
    const std::string address = caller_address(settle);
    const std::string_view text(message);
    std::string call = PagePipe::new_frame();
    append_call_frame(call, id, webkit_frame_is_main_frame(frame.get()), state().invoke_key,
                      address, text);
    PageLink& link = link_of(page);
    link.pending.emplace(id, g_object_share(settle));
    if (link.pipe && link.pipe->is_open()) {
      (void)link.pipe->send(std::move(call));
      return;
    }
    link.waiting.push_back(std::move(call));
    if (!link.asked) {
      link.asked = true;
      webkit_web_page_send_message_to_view(page, webkit_user_message_new(kConnectMessage, nullptr),
                                           nullptr, on_pipe, new guint64(binding->page_id));
    }
  } catch (...) {
    warn("a call could not be sent");
  }
}

bool is_own_page(std::string_view uri) {
  for (const auto& prefix : state().own_pages) {
    if (!prefix.empty() && uri.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame)) {
    return;
  }
  const gchar* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !is_own_page(uri)) {
    return;
  }
  try {
    GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    const std::string_view script = page_bridge_script();
    GObjectPtr<JSCValue> install(
        jsc_context_evaluate(context.get(), script.data(), static_cast<gssize>(script.size())));
    if (!install || !jsc_value_is_function(install.get())) {
      warn("the bridge script did not load");
      return;
    }
    auto* binding = new Binding();
    binding->page_id = webkit_web_page_get_id(page);
    g_weak_ref_set(&binding->frame, frame);
    GObjectPtr<JSCValue> post(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(on_post),
                                                     binding, drop_binding, G_TYPE_NONE, 2,
                                                     G_TYPE_STRING, JSC_TYPE_VALUE));
    GObjectPtr<JSCValue> window(jsc_context_get_global_object(context.get()));
    GObjectPtr<JSCValue> done(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, window.get(),
                                                      JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    if (jsc_context_get_exception(context.get()) != nullptr) {
      jsc_context_clear_exception(context.get());
      warn("the bridge could not be installed");
    }
  } catch (...) {
    warn("the bridge could not be installed");
  }
}

}  // namespace
}  // namespace quelt::platform::linux_adapter

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace quelt::platform::linux_adapter;
  auto* variant = const_cast<GVariant*>(data);  // the API hands it over as const
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE(kInitialisationFormat))) {
    warn("no initialisation data: the bridge stays off");
    return;
  }
  const gchar* key = nullptr;
  GVariantIter* raw_prefixes = nullptr;
  g_variant_get(variant, "(&sas)", &key, &raw_prefixes);  // the key is borrowed from `data`
  const std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> prefixes(raw_prefixes,
                                                                               g_variant_iter_free);
  state().extension = extension;
  state().invoke_key = key;
  const gchar* prefix = nullptr;
  while (g_variant_iter_next(prefixes.get(), "&s", &prefix)) {
    state().own_pages.emplace_back(prefix);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
