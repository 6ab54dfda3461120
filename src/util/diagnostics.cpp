/*
 * Hands a warning to the installed sink, or else to stderr when the environment switch is on. One
 * mutex covers the sink and the output, so the sink cannot be swapped mid-call; a sink must not
 * call back into this code, which would lock the mutex twice.
 */
#include "util/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quelt::diagnostics {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view, std::string_view)>& test_sink() {
  static std::function<void(std::string_view, std::string_view)> sink;
  return sink;
}

bool stderr_enabled() {
  // Evaluated on the first call that gets here; later changes to the variable have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("QUELT_MAIL_DEBUG");  // NOLINT(concurrency-mt-unsafe): read once
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

}  // namespace

void warn(std::string_view message, std::string_view error) {
  std::lock_guard<std::mutex> hold(sink_mutex());
  if (test_sink()) {
    test_sink()(message, error);
    return;
  }
  if (!stderr_enabled()) {
    return;
  }
  std::string line = "warning: ";
  line.append(message);
  if (!error.empty()) {
    line.append(" error=");
    line.append(error);
  }
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

void set_sink_for_testing(std::function<void(std::string_view, std::string_view)> sink) {
  std::lock_guard<std::mutex> hold(sink_mutex());
  test_sink() = std::move(sink);
}

}  // namespace quelt::diagnostics
