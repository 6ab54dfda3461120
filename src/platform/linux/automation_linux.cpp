#include "platform/linux/automation_linux.hpp"

#include <chrono>

#include "context/identity.hpp"
#include "platform/linux/shell_host_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kMainWindow = "main";
// The driver may ask for its browsing context before the setup step has made the main window;
// the main loop runs on until it exists, for at most this long.
constexpr auto kMainWindowWait = std::chrono::seconds(30);

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  auto& host = *static_cast<GtkShellHost*>(data);
  const auto deadline = std::chrono::steady_clock::now() + kMainWindowWait;
  while (host.web_view_of(kMainWindow) == nullptr && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // WebKit keeps no reference of its own: the window owns the view (transfer none).
  return static_cast<WebKitWebView*>(host.web_view_of(kMainWindow));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context::kProductName.data());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(GtkShellHost& host, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
}

}  // namespace quelt::platform::linux_adapter
