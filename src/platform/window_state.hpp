#pragma once
// Window-state persistence: size, position and maximized state of the program's windows in
// ".window-state.json" of the roaming folder. Main thread only.

#include <cstdint>

#include "util/result.hpp"

namespace quelt::platform {

// Which properties are tracked; combined as bit flags.
enum WindowStateFlags : std::uint32_t {
  kWindowStateSize = 1,
  kWindowStatePosition = 2,
  kWindowStateMaximized = 4,
  kWindowStateVisible = 8,
  kWindowStateDecorations = 16,
  kWindowStateFullscreen = 32,
};

// Size, position and maximized state: what the program tracks and saves.
inline constexpr std::uint32_t kTrackedWindowState =
    kWindowStateSize | kWindowStatePosition | kWindowStateMaximized;

class WindowState {
 public:
  virtual ~WindowState() = default;
  // Saves the properties named by `flags` of every open window to the file.
  virtual Status save(std::uint32_t flags) = 0;
};

}  // namespace quelt::platform
