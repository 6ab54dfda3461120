/*
 * Turns arguments and key-value pairs into desktop entry text and back, and replaces files through
 * a temporary. DesktopEntry keeps its values unescaped and text() adds the string escapes, so an
 * Exec value stored in it is built with exec_argument; quote_exec_argument is for text put
 * together by hand and would be escaped twice there. On the way in GLib takes off the string
 * escapes in read_desktop_entry, and parse_exec then undoes the Exec quoting.
 */
#include "platform/linux/desktop_entry_linux.hpp"

#include <unistd.h>

#include <atomic>

#include <glib.h>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/atomic_file.hpp"
#include "util/own_files.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// The entries the program writes hold a dozen short lines.
constexpr std::size_t kDesktopEntryLimit = 64 * 1024;

constexpr const char* kGroup = "Desktop Entry";

bool bare_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/' || c == '=' || c == '+' || c == ':' || c == ',' ||
         c == '@';
}

bool is_field_code(std::string_view argument) {
  return argument == "%u" || argument == "%U" || argument == "%f" || argument == "%F";
}

struct StrvFree {
  void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};

struct KeyFileFree {
  void operator()(GKeyFile* file) const noexcept { g_key_file_free(file); }
};

}  // namespace

std::string exec_argument(const std::string& argument) {
  // An empty argument counts as not bare: it comes out as a pair of quotes and so survives the
  // splitting of the line.
  bool bare = !argument.empty();
  for (char c : argument) {
    bare = bare && bare_safe(c);
  }
  std::string out;
  if (!bare) out.push_back('"');
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      // A launcher takes a single % as the start of a field code. The % also makes the argument
      // not bare, so 50% becomes "50%%".
      case '%':
        out += "%%";
        break;
      default:
        out.push_back(c);
    }
  }
  if (!bare) out.push_back('"');
  return out;
}

// Quotes even a bare argument, then escapes the backslashes of the first level again: /opt/a$b
// becomes "/opt/a\$b" and stands in the file as "/opt/a\\$b".
std::string quote_exec_argument(const std::string& argument) {
  // A bare argument has nothing to escape, so quoting a quoted form is the same as quoting.
  std::string exec = exec_argument(argument);
  if (exec.empty() || exec.front() != '"') exec = '"' + exec + '"';
  return escape_desktop_value(exec);
}

std::string escape_desktop_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Blanks right after the equals sign are dropped on reading, so the first one needs the
        // escape; it then shields those behind it.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> parse_exec(const std::string& exec) {
  // c_str() would end at the NUL, and GLib would split the shortened line without an error.
  if (exec.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  gint argc = 0;
  gchar** raw_argv = nullptr;
  GError* raw_error = nullptr;
  // Fails on an unclosed quote and also on an empty or blank line, so a result holds at least one
  // argument.
  if (g_shell_parse_argv(exec.c_str(), &argc, &raw_argv, &raw_error) == FALSE) {
    GErrorPtr error(raw_error);
    return std::nullopt;
  }
  std::unique_ptr<gchar*, StrvFree> argv(raw_argv);
  std::vector<std::string> arguments;
  for (gint i = 0; i < argc; ++i) {
    std::string argument(argv.get()[i]);
    if (!is_field_code(argument)) {
      // Each pair loses one character and the search goes on behind the % that stays, so %%%%
      // becomes %% and not %.
      for (std::size_t at = argument.find("%%"); at != std::string::npos;
           at = argument.find("%%", at + 1)) {
        argument.erase(at, 1);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::optional<std::string> DesktopEntry::get(std::string_view key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

void DesktopEntry::set(std::string_view key, std::string value) {
  for (auto& [name, old] : fields) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(key), std::move(value));
}

void DesktopEntry::erase(std::string_view key) {
  std::erase_if(fields, [key](const auto& field) { return field.first == key; });
}

// Writes this one group alone: comments and other groups of a file that was read are not carried
// over.
std::string DesktopEntry::text() const {
  std::string out = "[";
  out += kGroup;
  out += "]\n";
  for (const auto& [name, value] : fields) {
    out += name + "=" + escape_desktop_value(value) + "\n";
  }
  return out;
}

Result<std::optional<DesktopEntry>> read_desktop_entry(const std::filesystem::path& path) {
  auto text = read_own_file(path, kDesktopEntryLimit);
  if (!text) {
    return fail("the desktop entry cannot be read: " + text.error().text, ErrorKind::kIo);
  }
  if (!*text) {
    return std::optional<DesktopEntry>();
  }
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  GError* raw_error = nullptr;
  if (g_key_file_load_from_data(file.get(), (*text)->data(), (*text)->size(), G_KEY_FILE_NONE,
                                &raw_error) == FALSE) {
    GErrorPtr error(raw_error);
    return fail(error_text(error.get(), "the desktop entry cannot be read"), ErrorKind::kIo);
  }
  DesktopEntry entry;
  gsize count = 0;
  // A file without the group yields null here, and the result is an entry with no fields, not an
  // error.
  std::unique_ptr<gchar*, StrvFree> keys(g_key_file_get_keys(file.get(), kGroup, &count, nullptr));
  for (gsize i = 0; keys && i < count; ++i) {
    GCharPtr value(g_key_file_get_string(file.get(), kGroup, keys.get()[i], nullptr));
    // A value that is not valid UTF-8 comes back as null; its key is left out and the others are
    // still read.
    if (value) {
      entry.fields.emplace_back(keys.get()[i], value.get());
    }
  }
  return std::optional(std::move(entry));
}

Status replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  if (auto made = create_private_folder(path.parent_path()); !made) {
    return made;
  }
  // The process id keeps two running programs apart, the counter two calls within one: for
  // a.desktop in process 4711 the first name is .a.desktop.4711.0.tmp.
  const auto temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                            "." + std::to_string(counter.fetch_add(1)) + ".tmp");
  return write_file_atomically(path, content, temporary, system_file_ops(), mode);
}

}  // namespace quelt::platform::linux_adapter
