#pragma once
// The application icon, drawn at build time (icons/) in the sizes of the desktop's icon theme:
// installed beside the desktop entry and used as the windows' default icon.

#include <cstdint>
#include <span>
#include <vector>

namespace quelt::icons {

struct AppIcon {
  int size;                           // width and height in pixels
  std::span<const std::uint8_t> png;  // static bytes, alive for the whole process
};

// Smallest first.
std::vector<AppIcon> app_icons();

}  // namespace quelt::icons
