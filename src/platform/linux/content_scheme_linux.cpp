/*
 * Answers WebKit's requests for a custom scheme from the host's content handler. Each request is
 * held by a shared_ptr while the handler works on its URI; the handler gets a callback that posts
 * the response to the main thread, where it becomes a WebKit response with status, headers and a
 * body stream. Copies of the callback and the posted task share that one hold.
 */
#include "platform/linux/content_scheme_linux.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// The body moves into the bytes WebKit reads from rather than being copied once more.
GBytes* take_body(std::vector<std::uint8_t>& body) {
  // The vector moves to the heap because its storage must outlive this call; the GBytes deletes it
  // with its last reference.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
}

void finish_scheme_request(WebKitURISchemeRequest* request, ContentResponse& response) {
  // Measured first: take_body moves the body out, and its size would then no longer be the
  // response's length.
  const auto length = static_cast<gint64>(response.body.size());
  GBytesPtr bytes(take_body(response.body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// The request stays referenced until its response is finished; it is released on the main
// thread whichever thread dropped the last hold on it.
std::shared_ptr<WebKitURISchemeRequest> hold(GtkShellHost& host, WebKitURISchemeRequest* request) {
  return std::shared_ptr<WebKitURISchemeRequest>(
      g_object_share(request).release(), [&host](WebKitURISchemeRequest* held) {
        // On the main thread the reference drops at the end of this scope. Elsewhere it moves into
        // a task that does nothing when run; destroying the task releases it.
        GObjectPtr<WebKitURISchemeRequest> owned(held);
        if (!host.on_main_thread()) {
          host.post(
              [moved = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(owned))] {});
        }
      });
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer host_pointer) noexcept {
  auto* host = static_cast<GtkShellHost*>(host_pointer);
  try {
    auto held = hold(*host, request);
    auto respond = [host, held](ContentResponse response) {
      host->post([held, response = std::move(response)]() mutable {
        finish_scheme_request(held.get(), response);
      });
    };
    try {
      // If the handler throws, the request is still answered, with a 500 that takes the same route
      // through the main thread.
      host->answer_content_request(webkit_uri_scheme_request_get_uri(request), respond);
    } catch (...) {
      const std::string text = "internal error";
      respond(ContentResponse{500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
    }
  } catch (...) {
    // Out of memory before the request was held: WebKit fails it when it is released.
  }
}

}  // namespace

void register_content_scheme(WebKitWebContext* context, const char* scheme, GtkShellHost& host) {
  webkit_web_context_register_uri_scheme(context, scheme, answer_scheme_request, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace quelt::platform::linux_adapter
