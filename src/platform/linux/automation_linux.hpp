#pragma once
// The test build under WebKitWebDriver: the web context accepts the driver's automation session
// (WebKit's remote-inspector connection, which the driver opens when it starts the program) and
// hands it the main window's web view as the one browsing context it drives. Only
// quelt-mail-test started with --automation calls this; the program itself never does.
//
// Main thread only.

#include <webkit2/webkit2.h>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// Before any web view exists. `host` outlives the context.
void allow_automation(GtkShellHost& host, WebKitWebContext* context);

}  // namespace quelt::platform::linux_adapter
