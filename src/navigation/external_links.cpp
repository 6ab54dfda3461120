#include "navigation/external_links.hpp"

#include <string>

#include "url/code_points.hpp"
#include "url/url.hpp"
#include "util/utf8.hpp"

namespace quelt::navigation {
namespace {

bool is_refused_character(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  switch (c) {
    case 0x0020: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Text that is not UTF-8 cannot come from the page's JSON; it is refused like a control
// character rather than guessed at.
bool has_refused_character(std::string_view text) {
  if (!utf8::is_valid(text)) {
    return true;
  }
  for (char32_t c : url::decode_code_points(text)) {
    if (is_refused_character(c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Status check_external_url(std::string_view text) {
  if (has_refused_character(text)) {
    return fail("url contains invalid characters");
  }
  auto url = url::parse(text);
  if (!url) {
    return fail("invalid url");
  }
  if (url->scheme() == "http" || url->scheme() == "https") {
    if (!url->has_host() || url->hostname().empty()) {
      return fail("url must have a host");
    }
    return {};
  }
  if (url->scheme() == "mailto") {
    return {};
  }
  return fail("scheme not allowed", ErrorKind::kRefused);
}

Status open_url_with_system_handler(platform::SystemOpener& opener, std::string_view text) {
  return opener.open_url(text);
}

Status open_external_url(platform::SystemOpener& opener, std::string_view text) {
  if (auto status = check_external_url(text); !status) {
    return status;
  }
  return open_url_with_system_handler(opener, text);
}

}  // namespace quelt::navigation
