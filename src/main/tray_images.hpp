#pragma once
// The tray and badge images: 32x32 RGBA PNG files drawn at build time (icons/). The bytes are
// static and live for the whole process.

#include <cstdint>
#include <span>

namespace quelt::icons {

// The logo in blue on a transparent background.
std::span<const std::uint8_t> tray_png();
// The logo with a red dot in the upper-right corner.
std::span<const std::uint8_t> unread_tray_png();
// A blue disc with a white rim and the number `n` (1..99) or "99+" (100); `n` is clamped to
// 1..100.
std::span<const std::uint8_t> badge_png(std::uint32_t n);

}  // namespace quelt::icons
