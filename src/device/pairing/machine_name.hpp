#pragma once
// The display name of the computer that device_get_pubkeys hands to the service: the first
// candidate name that is valid UTF-8 and leaves something after cleaning (control characters
// become spaces, runs of white space one space, at most 64 characters, trimmed); otherwise
// "Quelt Mail desktop". Pure functions; safe on any thread.

#include <span>
#include <string>
#include <string_view>

namespace quelt::device {

inline constexpr std::string_view kFallbackMachineName = "Quelt Mail desktop";
inline constexpr std::size_t kMachineNameMaxChars = 64;

// Every control character (U+0000 to U+001F, U+007F to U+009F) replaced by a space. The text
// must be valid UTF-8.
std::string sanitize_device_name(std::string_view text);

// One candidate cleaned; empty when nothing is left or the text is not valid UTF-8.
std::string clean_machine_name(std::string_view candidate);

std::string machine_display_name(std::span<const std::string> candidates);

}  // namespace quelt::device
