#pragma once
// Downloads of the web views: each one asks the download handler of the window it started in
// (found by label, since the window may be gone by then) for its destination, and reports its
// end. Main thread.

#include <webkit2/webkit2.h>

namespace quelt::platform::linux_adapter {

class GtkShellHost;

// Watches every download of `context`; `host` outlives the context.
void watch_downloads(WebKitWebContext* context, GtkShellHost& host);

}  // namespace quelt::platform::linux_adapter
