// The web context every window shares: the web view's data folders inside the data folder, the
// application's content scheme and the download watch.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/content_scheme_linux.hpp"
#include "platform/linux/downloads_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "util/atomic_file.hpp"

namespace quelt::platform::linux_adapter {

Status GtkShellHost::start() {
  if (started_) {
    return {};
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return fail("cannot open the display", ErrorKind::kUnavailable);
  }
  apply_toolkit_identity();
  (void)create_private_folder(web_data_dir_);
  const auto data_dir = (web_data_dir_ / "Default").string();
  const auto cache_dir = (web_data_dir_ / "Default" / "Code Cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Before any web process exists: WebKit refuses the change afterwards.
  webkit_web_context_set_sandbox_enabled(context.get(), web_sandbox_ ? TRUE : FALSE);
  register_content_scheme(context.get(), content_scheme_.c_str(), *this);
  watch_downloads(context.get(), *this);
  web_context_.reset(G_OBJECT(context.release()));
  started_ = true;
  return {};
}

}  // namespace quelt::platform::linux_adapter
