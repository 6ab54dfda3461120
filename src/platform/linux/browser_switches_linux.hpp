#pragma once
// The configured browser switches are kept as data; WebKit understands only what they mean.

#include <string_view>

namespace quelt::platform::linux_adapter {

struct WebViewSwitches {
  bool hardware_acceleration = true;  // off for "--disable-gpu"
  bool disk_cache = true;             // off for "--disk-cache-size=0"
};

// Reads the switches that have a WebKit meaning and ignores the rest.
WebViewSwitches translate_browser_switches(std::string_view switches);

// Compatibility mode's renderer switch (no GPU buffers), read by WebKit when it starts a web
// process. Sets it on this process's environment, so call it once at start-up, before any
// other thread runs; what a restart hands on never carries it (restart_environment).
inline constexpr const char* kCompatRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
void set_compat_renderer_environment();

}  // namespace quelt::platform::linux_adapter
