#include "platform/linux/mimeapps_linux.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "platform/linux/desktop_entry_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The file's lines, each with its own line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

bool is_group_header(std::string_view line) { return trim(line).starts_with('['); }

// The value when `line` is an entry for `key`.
std::optional<std::string_view> entry_value(std::string_view line, std::string_view key) {
  const auto content = trim(line);
  const auto equals = content.find('=');
  if (equals == std::string_view::npos || trim(content.substr(0, equals)) != key) {
    return std::nullopt;
  }
  return trim(content.substr(equals + 1));
}

}  // namespace

std::vector<std::string> mimeapps_defaults(std::string_view text, std::string_view type) {
  std::vector<std::string> ids;
  bool in_group = false;
  for (auto line : lines_of(text)) {
    if (is_group_header(line)) {
      in_group = trim(line) == kDefaultGroup;
      continue;
    }
    if (!in_group) continue;
    if (auto value = entry_value(line, type)) {
      // A later entry for the same key replaces an earlier one, as key files are read.
      ids.clear();
      std::string_view rest = *value;
      while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const auto id = trim(rest.substr(0, semicolon));
        if (!id.empty()) ids.emplace_back(id);
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
      }
    }
  }
  return ids;
}

std::string with_mimeapps_default(std::string_view text, std::string_view type,
                                  std::string_view desktop_id) {
  const std::string entry = std::string(type) + "=" + std::string(desktop_id) + "\n";
  std::string out;
  out.reserve(text.size() + entry.size() + kDefaultGroup.size() + 2);
  bool in_group = false;
  bool first_group_seen = false;
  bool written = false;
  for (auto line : lines_of(text)) {
    if (is_group_header(line)) {
      in_group = trim(line) == kDefaultGroup;
      out.append(line);
      if (!line.ends_with('\n')) out.push_back('\n');
      if (in_group && !first_group_seen) {
        first_group_seen = true;
        // Right after the header: the place is found without reading the group to its end.
        out.append(entry);
        written = true;
      }
      continue;
    }
    if (in_group && entry_value(line, type)) {
      continue;  // the one entry was written under the header
    }
    out.append(line);
  }
  if (!written) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(kDefaultGroup);
    out.push_back('\n');
    out.append(entry);
  }
  return out;
}

Result<std::optional<std::string>> read_mimeapps(const std::filesystem::path& path) {
  std::error_code ec;
  const auto link = std::filesystem::symlink_status(path, ec);
  if (ec || link.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) return fail_io(ec);
    return std::optional<std::string>();
  }
  const auto target = std::filesystem::status(path, ec);
  if (ec) return fail_io(ec);  // a dangling link
  if (target.type() != std::filesystem::file_type::regular) {
    return fail_io(std::make_error_code(std::errc::invalid_argument));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return fail_io(std::error_code(errno != 0 ? errno : EACCES, std::generic_category()));
  }
  std::stringstream text;
  if (in.peek() != std::char_traits<char>::eof()) {
    text << in.rdbuf();
  }
  if (in.bad()) {
    return fail_io(std::make_error_code(std::errc::io_error));
  }
  return std::optional(text.str());
}

Status set_mimeapps_default(const std::filesystem::path& path, std::string_view type,
                            std::string_view desktop_id) {
  auto current = read_mimeapps(path);
  if (!current) {
    return fail(std::move(current.error()));
  }
  // Write where the link points, so that the link itself stays.
  std::filesystem::path target = path;
  unsigned mode = 0644;
  if (*current) {
    std::error_code ec;
    target = std::filesystem::canonical(path, ec);
    if (ec) return fail_io(ec);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
      mode = static_cast<unsigned>(info.st_mode) & 07777U;
    }
  }
  const std::string old_text = current->value_or(std::string());
  const std::string new_text = with_mimeapps_default(old_text, type, desktop_id);
  if (*current && new_text == old_text) {
    return {};
  }
  return replace_file(target, new_text, mode);
}

}  // namespace quelt::platform::linux_adapter
