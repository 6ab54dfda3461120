#pragma once
// The bridge script of the web application's build (web/src/bridge), embedded at build time.
// Evaluating it yields the function that installs the bridge: install(window, post).

#include <string_view>

namespace quelt::platform::linux_adapter {

std::string_view page_bridge_script();

}  // namespace quelt::platform::linux_adapter
