#pragma once
// The command channel between the page and the shell on WebKitGTK.
//
// A user script, injected at document start into the top frame of the application's own pages
// only, defines the bridge globals and keeps the per-launch invoke key in a closure. Calls go
// through a script-message handler with reply; events come back by script evaluation into the
// dispatcher the same script defines.

#include <string>
#include <string_view>

namespace quelt::platform::linux_adapter {

inline constexpr const char* kMessageHandlerName = "quelt";

// The user script for one launch.
std::string bridge_script(std::string_view invoke_key);

// The script that hands one event to the page's dispatcher. Both arguments are JSON texts.
std::string event_dispatch_script(std::string_view event_json, std::string_view payload_json);

// The reply envelope the bridge script decodes: {"ok":…,"body":<json>} or
// {"ok":true,"raw":"<b64>"}.
std::string reply_envelope(bool ok, std::string_view body, bool raw);

}  // namespace quelt::platform::linux_adapter
