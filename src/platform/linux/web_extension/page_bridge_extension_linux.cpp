// The web-process side of the page channel: a WebKit web extension that every web process of the
// program loads (web_context_linux.cpp names its folder and hands it its initialisation data).
//
// When the window object of a frame is created, before any script of its document runs, the
// extension installs the bridge script, and only when the frame is the main frame and shows a
// page of the application's own content. The bridge keeps the post function the extension gives
// it in a closure; each post becomes a user message to the window carrying the invoke key (which
// never enters the page), the frame's address and whether it is the main frame, both read from
// the web engine at the moment of the call. Sub-frames, whatever their origin, get nothing.
//
// Everything here runs on the web process's main thread.

#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_bridge_script.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/page_messages_linux.hpp"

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

// The reply of the window: hands the envelope to the bridge's settle function. A dropped call
// ends in an error here and the page's promise stays pending.
void on_reply(GObject* page, GAsyncResult* result, gpointer pending) noexcept {
  GObjectPtr<JSCValue> settle(static_cast<JSCValue*>(pending));
  GError* raw_error = nullptr;
  GObjectPtr<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (!reply || error) {
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kReplyFormat))) {
    return;
  }
  GObjectPtr<JSCValue> ignored(jsc_value_function_call(
      settle.get(), G_TYPE_STRING, g_variant_get_string(parameters, nullptr), G_TYPE_NONE));
}

// The bridge's post(message, settle).
void on_post(const char* message, JSCValue* settle, gpointer data) noexcept {
  auto* binding = static_cast<Binding*>(data);
  GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, binding->page_id);
  if (!frame || page == nullptr || message == nullptr || !jsc_value_is_function(settle)) {
    return;
  }
  const gchar* uri = webkit_frame_get_uri(frame.get());
  GVariant* call = g_variant_new(kCallFormat, state().invoke_key.c_str(), uri != nullptr ? uri : "",
                                 webkit_frame_is_main_frame(frame.get()), message);
  WebKitUserMessage* user_message = webkit_user_message_new(kCallMessage, call);
  webkit_web_page_send_message_to_view(page, user_message, nullptr, on_reply, g_object_ref(settle));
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
