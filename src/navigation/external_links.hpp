#pragma once
// The body of the command open_external_url: hands a link the page chose to open to the
// user's default handler (browser or mail client), after its own checks.
//
// Synchronous and possibly blocking (the handler is started before it returns): the command
// table runs it on the runtime's blocking pool. Keeps no state; thread-safe.

#include <string_view>

#include "platform/system_opener.hpp"
#include "util/result.hpp"

namespace quelt::navigation {

// The checks, in order, that the first failing one answers:
//   control characters or Unicode white space anywhere: "url contains invalid characters";
//   not a URL: "invalid url";
//   http(s) without a host: "url must have a host";
//   any scheme but http, https and mailto: "scheme not allowed".
Status check_external_url(std::string_view text);

// Opens `text` exactly as given (not in its parsed form) with the system's default handler;
// fails with the handler's error text.
Status open_url_with_system_handler(platform::SystemOpener& opener, std::string_view text);

// check_external_url, then open_url_with_system_handler.
Status open_external_url(platform::SystemOpener& opener, std::string_view text);

}  // namespace quelt::navigation
