#pragma once
// Owners for WebKit's reference-counted boxed types, which are no GObjects and have release
// functions of their own. Main thread only, like every WebKit object.

#include <webkit2/webkit2.h>

#include <memory>

namespace quelt::platform::linux_adapter {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept {
    if (script != nullptr) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct UserContentFilterUnref {
  void operator()(WebKitUserContentFilter* filter) const noexcept {
    if (filter != nullptr) webkit_user_content_filter_unref(filter);
  }
};
using UserContentFilterPtr = std::unique_ptr<WebKitUserContentFilter, UserContentFilterUnref>;

struct NetworkProxySettingsFree {
  void operator()(WebKitNetworkProxySettings* settings) const noexcept {
    if (settings != nullptr) webkit_network_proxy_settings_free(settings);
  }
};
using NetworkProxySettingsPtr =
    std::unique_ptr<WebKitNetworkProxySettings, NetworkProxySettingsFree>;

}  // namespace quelt::platform::linux_adapter
