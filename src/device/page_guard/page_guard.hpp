#pragma once
// The guard of the device commands that hand out or change secrets: the call must come from
// the window labelled "main" while that window shows a page of the application's own origin.
// On Linux that is the content scheme with the host "localhost" (quelt-app://localhost/...);
// the http(s)://quelt-app.localhost form is refused, because here it would reach a real
// loopback server. Port, user name, path, query and fragment are not looked at, so every route
// of the web UI passes.
//
// Failure texts, returned unchanged as the command's failure:
//   "command not available in this window"  another window, or the page URL cannot be reported
//                                           or does not parse
//   "command not available on this page"    any other page in the main window
//
// A plain function without state: it logs nothing and changes nothing. Main thread only (the
// window's current URL is asked there and answered at once).

#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::device {

inline constexpr std::string_view kNotInThisWindow = "command not available in this window";
inline constexpr std::string_view kNotOnThisPage = "command not available on this page";

// `page_url` is the URL the shell reports for the window's web view now, or its error.
Status require_main_app_page(std::string_view window_label, const Result<std::string>& page_url);
// The same for a window, asking it for its current page URL.
Status require_main_app_page(platform::Window& window);

}  // namespace quelt::device
