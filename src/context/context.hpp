#pragma once
// The application context: everything compiled into the program that start-up hands to the
// application build.

#include <string>
#include <vector>

#include "platform/window_config.hpp"
#include "util/result.hpp"

namespace quelt::context {

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<platform::WindowConfig> windows;
  std::vector<std::string> deep_link_schemes;
};

struct Context {
  AppConfiguration config;
};

// Builds the context from the compiled-in configuration. Runs on the context thread.
Result<Context> build_app_context();

}  // namespace quelt::context
