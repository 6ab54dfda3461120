#pragma once
// Diagnostic warnings: a fixed lower-case message with the error attached.
//
// Off by default and never written to a file; QUELT_MAIL_DEBUG=1 prints them on stderr.
// They must not carry secrets: callers attach error texts, lengths and ids only.

#include <functional>
#include <string_view>

namespace quelt::diagnostics {

void warn(std::string_view message, std::string_view error = {});

// Tests capture warnings here; pass an empty function to restore the default sink.
void set_sink_for_testing(std::function<void(std::string_view message, std::string_view error)> sink);

}  // namespace quelt::diagnostics
