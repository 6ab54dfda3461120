#pragma once
// End-to-end probes: a script injected after the bridge into the application's own pages,
// whose window.webkit.messageHandlers.probe messages (strings) reach the probe's handler.
// Only the test programs set one; the program itself never does.

#include <webkit2/webkit2.h>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// Adds the host's probe script and its message handler to one window's content; nothing when
// the host has no probe. `host` outlives the window.
void install_probe(GtkShellHost& host, WebKitUserContentManager* content);

}  // namespace quelt::platform::linux_adapter
