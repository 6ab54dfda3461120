/*
 * Wires the host's optional probes into WebKit. One half injects a script into pages under the
 * host's own scheme and passes each message it posts back to the host as a string. The other half
 * points the data manager at a proxy, then has the web context accept one certificate for the
 * listed hosts. Without a script or a route, the matching function changes nothing.
 */
#include "platform/linux/probe_hooks_linux.hpp"

#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/webkit_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// WebKit calls this through C code, which no exception may cross, so whatever the conversion or
// the host throws is dropped here. A null text reaches the host as an empty string.
void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                      gpointer host) noexcept {
  try {
    GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    static_cast<GtkShellHost*>(host)->probe_message(text ? text.get() : "");
  } catch (...) {
  }
}

}  // namespace

void install_probe(GtkShellHost& host, WebKitUserContentManager* content) {
  if (host.probe_script().empty()) {
    return;
  }
  const std::string own_pages = host.content_scheme() + "://localhost/*";
  // WebKit reads the list up to the null entry.
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  UserScriptPtr probe(
      webkit_user_script_new(host.probe_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr));
  webkit_user_content_manager_add_script(content, probe.get());
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  // The signal detail after :: must equal the handler name registered above, or no message
  // arrives.
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe_message), &host);
}

void apply_loopback_route(const GtkShellHost& host, WebKitWebContext* context,
                          WebKitWebsiteDataManager* data) {
  const auto& route = host.loopback_route();
  if (!route) {
    return;
  }
  const NetworkProxySettingsPtr proxy(
      webkit_network_proxy_settings_new(route->proxy_uri.c_str(), nullptr));
  // The proxy is set before the certificate is loaded, so it stays in force when loading fails;
  // the hosts then get no certificate exception.
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy.get());
  GError* raw_error = nullptr;
  GObjectPtr<GTlsCertificate> certificate(
      g_tls_certificate_new_from_file(route->certificate_file.c_str(), &raw_error));
  // Takes the error only after the call above has had its chance to fill raw_error.
  const GErrorPtr error(raw_error);
  if (!certificate) {
    g_printerr("loopback route: %s\n", error_text(error.get(), "no certificate").c_str());
    return;
  }
  for (const auto& name : route->hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), name.c_str());
  }
}

}  // namespace quelt::platform::linux_adapter
