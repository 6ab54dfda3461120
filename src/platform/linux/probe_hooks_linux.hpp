#pragma once
// End-to-end probes: a script injected at document end into the application's own pages, whose
// window.webkit.messageHandlers.probe messages (strings) reach the probe's handler; and a route
// that sends the web view's outside traffic to the test's loopback proxy. Only the test programs
// set them; the program itself never does.

#include <webkit2/webkit2.h>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// Adds the host's probe script and its message handler to one window's content; nothing when
// the host has no probe. `host` outlives the window.
void install_probe(GtkShellHost& host, WebKitUserContentManager* content);

// Applies the host's loopback route to the shared web context; nothing when it has none.
void apply_loopback_route(const GtkShellHost& host, WebKitWebContext* context,
                          WebKitWebsiteDataManager* data);

}  // namespace quelt::platform::linux_adapter
