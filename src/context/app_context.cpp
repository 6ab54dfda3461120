#include "context/context.hpp"

#include "context/identity.hpp"

namespace quelt::context {

Result<Context> build_app_context() {
  Context context;
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(kVersion);
  context.config.identifier = std::string(kAppIdentifier);
  context.config.deep_link_schemes = {std::string(kDeepLinkScheme)};

  platform::WindowConfig main;
  main.label = "main";
  main.create = false;
  main.title = std::string(kProductName);
  main.url = "index.html";
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  context.config.windows.push_back(main);
  return context;
}

}  // namespace quelt::context
