#include "downloads/download_names.hpp"

#include <string>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::downloads {
namespace {

constexpr std::string_view kFallbackName = "download";

bool is_control_or_mark(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

// Something exists under this name: a file, a folder, or a link (dangling or not), which is
// never followed, so a link cannot lead the download elsewhere.
bool name_taken(FileOps& files, const std::filesystem::path& candidate) {
  return files.status(candidate).has_value();
}

// The longest prefix of valid UTF-8 `text` that fits `bytes`, cut between code points.
std::string cut_to_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  return std::string(text.substr(0, end));
}

// stem + tag + suffix within the file-name limit. An extension of more than a quarter of the
// limit is no extension worth keeping: it is dropped before the stem is shortened.
std::string fitted_name(std::string_view stem, std::string_view tag, std::string_view suffix) {
  if (stem.size() + tag.size() + suffix.size() <= kMaxFileNameBytes) {
    std::string name(stem);
    name += tag;
    name += suffix;
    return name;
  }
  if (suffix.size() > kMaxFileNameBytes / 4) suffix = {};
  std::string name = cut_to_bytes(stem, kMaxFileNameBytes - tag.size() - suffix.size());
  if (name.empty()) name = kFallbackName;
  name += tag;
  name += suffix;
  return name;
}

// What no file name may hold on Windows: the path and stream separators, the wildcards and
// redirections, the double quote and the C0 controls. Such a name cannot be saved there, and a
// colon would name a stream of another file.
bool refused_in_file_names(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
         c == '|' || c == '?' || c == '*';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool names_a_device(std::string_view name) {
  // Windows reads the part before the first dot, trailing spaces dropped, as the device.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = ascii_lower(c);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string plain_file_name(std::string name) {
  for (auto& c : name) {
    if (refused_in_file_names(static_cast<unsigned char>(c))) c = '_';
  }
  if (names_a_device(name)) name.insert(0, "_");
  return name;
}

std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  bool first = true;
  for (const auto& part : path) {
    std::string text = path_bytes(part);
    // "." after the first component and the empty piece of a trailing separator add nothing.
    if ((!first && text == ".") || text.empty()) {
      first = false;
      continue;
    }
    first = false;
    parts.push_back(std::move(text));
  }
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "." || last == ".." || last == path_bytes(path.root_name()) ||
      last == path_bytes(path.root_directory())) {
    return std::nullopt;
  }
  return last;
}

std::string strip_control_marks(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : utf8::scalars(text)) {
    if (kept >= limit) break;
    if (is_control_or_mark(c)) continue;
    utf8::append_scalar(out, c);
    ++kept;
  }
  return out;
}

std::string download_display_name(const std::filesystem::path& path) {
  const auto name = final_component(path);
  if (!name) return {};
  return strip_control_marks(utf8::decode_lossy(*name), 255);
}

void choose_download_path(platform::KnownFolders& folders, FileOps& files,
                          std::filesystem::path& destination,
                          const std::function<bool(const std::filesystem::path&)>& reserved) {
  if (destination.is_absolute()) return;
  const auto folder = folders.downloads();
  if (!folder) return;
  // A missing Downloads folder is made as a user's own folders are, not owner-only.
  if (!create_folders(*folder, files, 0777)) return;

  auto name = final_component(destination);
  if (!name || name->empty() || !utf8::is_valid(*name)) {
    name = std::string(kFallbackName);
  }
  name = plain_file_name(std::move(*name));
  // "archive.tar.gz" -> "archive.tar" + ".gz"; ".profile" and "README" have no extension;
  // "report." keeps a lone dot as its suffix.
  std::string stem = *name;
  std::string suffix;
  const auto dot = name->rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name->substr(0, dot);
    suffix = name->substr(dot);
  }
  if (stem.empty()) stem = kFallbackName;

  auto taken = [&files, &reserved](const std::filesystem::path& candidate) {
    return name_taken(files, candidate) || (reserved && reserved(candidate));
  };
  auto candidate = *folder / path_from_bytes(fitted_name(stem, "", suffix));
  for (std::uint64_t n = 1; taken(candidate); ++n) {
    candidate =
        *folder / path_from_bytes(fitted_name(stem, " (" + std::to_string(n) + ")", suffix));
  }
  destination = std::move(candidate);
}

}  // namespace quelt::downloads
