#pragma once
// Which downloaded files the program may open with their default application: never one
// without an extension, never one whose type can run code or carry macros, whether the name
// tells it or, where the system chooses the application by content, the content does. Any
// thread.

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/system_opener.hpp"

namespace quelt::downloads {

// Lower-case extensions without the dot, in ascending byte order.
extern const std::array<std::string_view, 218> blocked_open_extensions;

// False for a path without a final component, one that is not valid text, one without an
// extension (after trailing dots and spaces are removed; a leading dot alone is none), and one
// whose lower-cased extension is blocked.
bool download_can_open(const std::filesystem::path& path);
// The rule above, and the system does not take the file for code by its content either
// (SystemOpener::runs_code). Reads the start of the file.
bool download_can_open(platform::SystemOpener& opener, const std::filesystem::path& path);

}  // namespace quelt::downloads
