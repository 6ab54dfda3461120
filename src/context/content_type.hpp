#pragma once
// The content type of an asset: by file signature first, by extension otherwise.
// Pure functions over the bytes; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelt::context {

// The type a known file signature at the start of `bytes` names (images, fonts, audio and
// video, archives, documents, executables, WebAssembly, HTML and XML documents, shell
// scripts), or nothing.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type by the text after the last "." of `path`; "text/html" for anything unknown.
std::string_view content_type_by_extension(std::string_view path);

// A path ending in ".svg" is never sniffed; otherwise a signature decides unless it says
// "text/plain", and the extension decides the rest.
std::string_view choose_content_type(std::span<const std::uint8_t> bytes, std::string_view path);

}  // namespace quelt::context
