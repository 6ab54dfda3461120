#include "platform/linux/mimeapps_linux.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "platform/linux/desktop_entry_linux.hpp"
#include "util/file_ops.hpp"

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

// A header both readers take for the default group: GLib allows blanks around it, xdg-mime
// wants it at the start of the line.
bool is_default_header_for_both(std::string_view line) {
  return line.starts_with(kDefaultGroup) && trim(line) == kDefaultGroup;
}

Error not_a_desktop_file() {
  return Error{ErrorKind::kIo,
               os_error_text(std::make_error_code(std::errc::operation_not_permitted))};
}

// The value when `line` is an entry for `key`.
std::optional<std::string_view> entry_value(std::string_view line, std::string_view key) {
  const auto content = trim(line);
  const auto equals = content.find('=');
  if (equals == std::string_view::npos || trim(content.substr(0, equals)) != key) {
    return std::nullopt;
  }
  return trim(content.substr(equals + 1));
}

// Appends the ids of a list value ("a.desktop;b.desktop;") to `ids`.
void split_ids(std::string_view value, std::vector<std::string>& ids) {
  while (!value.empty()) {
    const auto semicolon = value.find(';');
    const auto id = trim(value.substr(0, semicolon));
    if (!id.empty()) ids.emplace_back(id);
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
  }
}

}  // namespace

std::vector<std::filesystem::path> mimeapps_lists(const MimeAppsPlaces& places) {
  std::vector<std::filesystem::path> lists;
  const auto add_lists_in = [&](const std::filesystem::path& folder) {
    for (const auto& desktop : places.desktops) {
      lists.push_back(folder / (desktop + "-mimeapps.list"));
    }
    lists.push_back(folder / "mimeapps.list");
  };
  add_lists_in(places.config_home);
  for (const auto& dir : places.config_dirs) add_lists_in(dir);
  for (const auto& dir : applications_folders(places)) add_lists_in(dir);
  return lists;
}

std::vector<std::filesystem::path> applications_folders(const MimeAppsPlaces& places) {
  std::vector<std::filesystem::path> folders{places.data_home / "applications"};
  for (const auto& dir : places.data_dirs) folders.push_back(dir / "applications");
  return folders;
}

Result<std::optional<std::string>> read_desktop_file(const std::filesystem::path& path,
                                                     std::size_t cap) {
  FileOps& files = system_file_ops();
  // Nothing there at all, unlike a link that leads nowhere.
  if (auto there = files.status(path); !there) {
    if (is_not_found(there.error())) return std::optional<std::string>();
    return fail(std::move(there.error()));
  }
  auto file = files.open(path, kOpenRead | kOpenFollowLink, 0);
  if (!file) return fail(Error{ErrorKind::kIo, std::move(file.error().text)});
  auto status = files.status(*file);
  if (!status) return fail(std::move(status.error()));
  if (status->type != FileType::kRegular || status->size > cap) return fail(not_a_desktop_file());
  // One byte more than allowed shows a file that grew meanwhile.
  std::string text(static_cast<std::size_t>(status->size) + 1, '\0');
  std::size_t at = 0;
  for (;;) {
    if (at == text.size()) {
      if (text.size() > cap) return fail(not_a_desktop_file());
      text.resize(std::min(cap + 1, text.size() * 2));
    }
    auto got =
        files.read(*file, {reinterpret_cast<std::uint8_t*>(text.data()) + at, text.size() - at});
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    at += *got;
  }
  text.resize(at);
  return std::optional(std::move(text));
}

Status check_desktop_file(const std::filesystem::path& path, std::size_t cap) {
  FileOps& files = system_file_ops();
  auto file = files.open(path, kOpenRead | kOpenFollowLink, 0);
  if (!file) {
    if (is_not_found(file.error())) return {};  // nothing there, or a link to nothing
    return fail(std::move(file.error()));
  }
  auto status = files.status(*file);
  if (!status) return fail(std::move(status.error()));
  if (status->type != FileType::kRegular || status->size > cap) return fail(not_a_desktop_file());
  return {};
}

std::vector<std::string> ids_listed_anywhere(std::string_view text, std::string_view type) {
  std::vector<std::string> ids;
  for (auto line : lines_of(text)) {
    if (auto value = entry_value(line, type)) split_ids(*value, ids);
  }
  return ids;
}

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
      split_ids(*value, ids);
    }
  }
  return ids;
}

std::string xdg_mime_first_default(std::string_view text, std::string_view type) {
  const std::string prefix = std::string(type) + "=";
  bool in_group = false;
  for (auto line : lines_of(text)) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.starts_with(kDefaultGroup)) {
      in_group = true;
    } else if (line.starts_with('[')) {
      in_group = false;
    } else if (in_group && line.starts_with(prefix)) {
      auto value = line.substr(prefix.size());
      return std::string(value.substr(0, value.find(';')));
    }
  }
  return {};
}

std::string with_mimeapps_default(std::string_view text, std::string_view type,
                                  std::string_view desktop_id) {
  const std::string entry = std::string(type) + "=" + std::string(desktop_id) + "\n";
  std::string out;
  out.reserve(text.size() + entry.size() + kDefaultGroup.size() + 2);
  bool in_group = false;
  bool written = false;
  for (auto line : lines_of(text)) {
    if (is_group_header(line)) {
      in_group = trim(line) == kDefaultGroup;
      out.append(line);
      if (!line.ends_with('\n')) out.push_back('\n');
      if (in_group && !written && is_default_header_for_both(line)) {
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
  return read_desktop_file(path);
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
