#include "device/page_guard/page_guard.hpp"

#include "context/identity.hpp"
#include "url/url.hpp"

namespace quelt::device {
namespace {

constexpr std::string_view kMainWindowLabel = "main";
// The reserved loopback name under which the shell serves the application's own content.
constexpr std::string_view kAppHost = "localhost";

}  // namespace

Status require_main_app_page(std::string_view window_label, const Result<std::string>& page_url) {
  if (window_label != kMainWindowLabel || !page_url) {
    return fail(std::string(kNotInThisWindow), ErrorKind::kRefused);
  }
  auto parsed = url::parse(*page_url);
  if (!parsed) {
    return fail(std::string(kNotInThisWindow), ErrorKind::kRefused);
  }
  if (parsed->scheme() != context::kAppScheme || parsed->hostname() != kAppHost) {
    return fail(std::string(kNotOnThisPage), ErrorKind::kRefused);
  }
  return {};
}

Status require_main_app_page(platform::Window& window) {
  if (window.label() != kMainWindowLabel) {
    return fail(std::string(kNotInThisWindow), ErrorKind::kRefused);  // the page is not asked
  }
  return require_main_app_page(window.label(), window.page_url());
}

}  // namespace quelt::device
