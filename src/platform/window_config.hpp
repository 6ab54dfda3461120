#pragma once
// The record a window is built from. Plain data; the compiled-in configuration fills it.

#include <optional>
#include <string>

namespace quelt::platform {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  std::optional<std::string> additional_browser_args;
};

}  // namespace quelt::platform
