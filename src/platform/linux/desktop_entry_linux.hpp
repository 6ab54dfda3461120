#pragma once
// Desktop entries (.desktop files) as the program writes and reads them: Exec quoting per the
// Desktop Entry rules, string escapes, reading through GLib's own key-file parser, and
// replacing a file in one step.
//
// Two levels of quoting meet in an Exec line: the arguments are quoted for the Exec rules
// (exec_argument), and the whole value then gets the string escapes every value gets
// (escape_desktop_value). DesktopEntry::text applies the second level itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

// One Exec argument at the Exec level: bare when it holds only letters, digits and -_./=+:,@;
// otherwise inside double quotes with `"`, `` ` ``, `$` and `\` escaped by a backslash. A `%`
// is doubled either way.
std::string exec_argument(const std::string& argument);

// A string value with the key-file escapes (\\, \n, \t, \r, and \s for a leading blank).
std::string escape_desktop_value(std::string_view value);

// One quoted Exec argument as it goes into the file: both levels applied.
std::string quote_exec_argument(const std::string& argument);

// The arguments of an Exec value (already unescaped as a string), split as GLib splits it;
// "%%" becomes "%" and a bare field code ("%u", "%U", "%f", "%F") stays as it is. Nothing when
// GLib cannot split it.
std::optional<std::vector<std::string>> parse_exec(const std::string& exec);

// The [Desktop Entry] group: keys and their unescaped values, in file order.
struct DesktopEntry {
  std::vector<std::pair<std::string, std::string>> fields;

  std::optional<std::string> get(std::string_view key) const;
  // Replaces the value of `key`, or appends the key.
  void set(std::string_view key, std::string value);
  void erase(std::string_view key);
  // The file's text: the group header and one escaped line per key.
  std::string text() const;
};

// The file's [Desktop Entry] group. Nothing when the file does not exist; an error when it
// exists but cannot be read or parsed.
Result<std::optional<DesktopEntry>> read_desktop_entry(const std::filesystem::path& path);

// Replaces `path` in one step with `content` (a temporary file in the same folder, flushed,
// renamed), creating missing folders owner-only. The file gets `mode`.
Status replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode);

}  // namespace quelt::platform::linux_adapter
