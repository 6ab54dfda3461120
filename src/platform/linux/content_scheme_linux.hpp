#pragma once
// The application's own content scheme: WebKit asks on the main thread, the core answers on
// any thread, and the response is finished on the main thread (where WebKit objects live).

#include <webkit2/webkit2.h>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// Serves `scheme` in `context` from the host's content handler; `host` outlives the context.
void register_content_scheme(WebKitWebContext* context, const char* scheme, GtkShellHost& host);

}  // namespace quelt::platform::linux_adapter
