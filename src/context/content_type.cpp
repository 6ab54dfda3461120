/*
 * Names a content type from the bytes if possible and from the path otherwise. choose_content_type
 * is the entry that joins the two: it asks sniff_content_type, which tries fixed signatures, then
 * media containers, tar, HTML and scripts, and falls back to content_type_by_extension. The
 * returned views refer to string constants, so they stay valid after the bytes and the path are
 * gone.
 */
#include "context/content_type.hpp"

#include <array>
#include <cstddef>

namespace quelt::context {
namespace {

using Bytes = std::span<const std::uint8_t>;

// `pattern` appears at `offset`; "?" in the pattern matches any byte.
bool at(Bytes bytes, std::size_t offset, std::string_view pattern) {
  // Input too short for the pattern is simply no match, which lets callers probe far offsets
  // without checking the size themselves.
  if (bytes.size() < offset + pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The cast matters where char is signed: "\xFF" would otherwise compare as -1 against the byte
    // 255 and never match.
    if (pattern[i] != '?' && bytes[offset + i] != static_cast<std::uint8_t>(pattern[i])) {
      return false;
    }
  }
  return true;
}

bool starts(Bytes bytes, std::string_view pattern) { return at(bytes, 0, pattern); }

// Changes ASCII capitals only and ignores the locale: 'H' is 72, plus 32 gives 104, 'h'.
constexpr char lower(std::uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// The HTML patterns of the WHATWG MIME sniffing rules: leading white space, one of these
// openings in any letter case, then a space or ">".
bool looks_like_html(Bytes bytes) {
  // Entries must be written in lower case, because only the page's bytes are lowered before the
  // comparison.
  static constexpr std::array<std::string_view, 17> kOpenings = {"<!doctype html",
                                                                 "<html",
                                                                 "<head",
                                                                 "<script",
                                                                 "<iframe",
                                                                 "<h1",
                                                                 "<div",
                                                                 "<font",
                                                                 "<table",
                                                                 "<a",
                                                                 "<style",
                                                                 "<title",
                                                                 "<b",
                                                                 "<body",
                                                                 "<br",
                                                                 "<p",
                                                                 "<!--"};
  std::size_t start = 0;
  while (start < bytes.size() &&
         (bytes[start] == 0x09 || bytes[start] == 0x0A || bytes[start] == 0x0C ||
          bytes[start] == 0x0D || bytes[start] == 0x20)) {
    ++start;
  }
  for (auto opening : kOpenings) {
    const std::size_t end = start + opening.size();
    // One byte beyond the opening must exist, as it is read below: "<b" needs at least three bytes
    // counted from `start`.
    if (bytes.size() <= end) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; same && i < opening.size(); ++i) {
      same = lower(bytes[start + i]) == opening[i];
    }
    // The closing byte keeps short openings from matching longer words. "<br>" fails for "<b",
    // where "r" follows, and then matches "<br"; "<article>" matches nothing.
    if (same && (bytes[end] == 0x20 || bytes[end] == 0x3E)) {
      return true;
    }
  }
  return false;
}

// Recognises the ISO container family. The first four bytes hold the length of the opening box and
// vary, so the check starts at offset 4, and the brand that tells the formats apart follows at
// offset 8.
std::optional<std::string_view> iso_media_type(Bytes bytes) {
  if (!at(bytes, 4, "ftyp")) {
    return std::nullopt;
  }
  if (at(bytes, 8, "avif") || at(bytes, 8, "avis")) {
    return "image/avif";
  }
  if (at(bytes, 8, "heic") || at(bytes, 8, "heix")) {
    return "image/heic";
  }
  if (at(bytes, 8, "M4A ")) {
    return "audio/mp4";
  }
  // Brands are four characters long, so the padding spaces belong to the pattern.
  if (at(bytes, 8, "qt  ")) {
    return "video/quicktime";
  }
  // Any other brand counts as MP4, so a new image or audio brand needs its own test above this
  // line.
  return "video/mp4";
}

}  // namespace

std::optional<std::string_view> sniff_content_type(Bytes bytes) {
  using namespace std::string_view_literals;
  // The patterns are views with an explicit length because several contain zero bytes, where a
  // plain C string would end early; one starting with zero would become empty and match
  // everything. Some literals are split in two so that a hex escape does not swallow the digit or
  // letter after it.
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  // Checked in order; "?" stands for any byte.
  static constexpr std::array<Signature, 34> kSignatures = {{
      {"\x89PNG\r\n\x1A\n"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"RIFF????WEBP"sv, "image/webp"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"II*\x00"sv, "image/tiff"},
      {"MM\x00*"sv, "image/tiff"},
      {"wOFF"sv, "application/font-woff"},
      {"wOF2"sv, "application/font-woff"},
      {"\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
      {"OTTO"sv, "application/font-sfnt"},
      {"ID3"sv, "audio/mpeg"},
      {"\xFF\xFB"sv, "audio/mpeg"},
      {"\xFF\xF3"sv, "audio/mpeg"},
      {"\xFF\xF2"sv, "audio/mpeg"},
      {"OggS"sv, "audio/ogg"},
      {"fLaC"sv, "audio/x-flac"},
      {"RIFF????WAVE"sv, "audio/x-wav"},
      {"RIFF????AVI "sv, "video/x-msvideo"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      {"PK\x03\x04"sv, "application/zip"},
      {"\x1F\x8B"sv, "application/gzip"},
      {"BZh"sv, "application/x-bzip2"},
      {"7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
      {"\xFD"
       "7zXZ\x00"sv,
       "application/x-xz"},
      {"\x28\xB5\x2F\xFD"sv, "application/zstd"},
      {"Rar!\x1A\x07"sv, "application/vnd.rar"},
      {"%PDF"sv, "application/pdf"},
      {"{\\rtf"sv, "application/rtf"},
      {"\x7F"
       "ELF"sv,
       "application/x-executable"},
      {"MZ"sv, "application/vnd.microsoft.portable-executable"},
      {"\x00"
       "asm"sv,
       "application/wasm"},
      {"<?xml"sv, "text/xml"},
  }};
  // The first match wins, so a longer or stricter pattern has to stand before a shorter one that
  // covers it.
  for (const auto& signature : kSignatures) {
    if (starts(bytes, signature.magic)) {
      return signature.type;
    }
  }
  if (auto type = iso_media_type(bytes)) {
    return type;
  }
  // A tar header begins with the name of its first member and carries its mark only at offset 257,
  // so at least 262 bytes are needed.
  if (at(bytes, 257, "ustar")) {
    return "application/x-tar";
  }
  if (looks_like_html(bytes)) {
    return "text/html";
  }
  if (starts(bytes, "#!")) {
    return "text/x-shellscript";
  }
  // Formats without a signature here, such as CSS, JavaScript and JSON, end up at this point and
  // are left to the extension.
  return std::nullopt;
}

std::string_view content_type_by_extension(std::string_view path) {
  // The search covers the whole path, not just its last component: "app.min.js" gives "js", while
  // "v1.2/readme" gives "2/readme", which is in no row and becomes "text/html".
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    return "text/html";
  }
  const std::string_view extension = path.substr(dot + 1);
  struct Row {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Row, 16> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& row : kTable) {
    // The comparison is exact, so "JS" is not found and gets the default.
    if (row.extension == extension) {
      return row.type;
    }
  }
  return "text/html";
}

std::string_view choose_content_type(Bytes bytes, std::string_view path) {
  // An SVG file often opens with an XML declaration, which sniffing would report as "text/xml",
  // and browsers would then not show it as an image.
  if (!path.ends_with(".svg")) {
    // The content outranks the name: JPEG bytes under "photo.png" are served as "image/jpeg".
    if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain") {
      return *sniffed;
    }
  }
  return content_type_by_extension(path);
}

}  // namespace quelt::context
