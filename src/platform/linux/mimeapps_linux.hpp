#pragma once
// The user's mimeapps.list: which desktop entry handles a MIME type or URL scheme by default.
//
// Edits keep every other line of the file byte for byte (other associations, comments, other
// groups), replace the file in one step, follow a symbolic link to the file it names, and
// never write a file that could not be read first.
//
// The lists, mimeinfo.cache and the entries they name are the desktop's files, shared with
// other programs: they are read (and checked before a library reads them) as the program reads
// its own files, except that a symbolic link is followed. Only a regular file up to
// kDesktopFileCap is read, and nothing planted in a file's place (a FIFO, a device, an endless
// sparse file) can make the reader wait or fill the memory.
//
// Two readers of the lists matter to the user: GIO (GLib's key-file reading: a later entry for
// a key wins, blanks around keys are allowed, every listed id is tried in turn) and xdg-mime
// (the first line that starts with the key wins, and only its first listed id is tried before
// the next list). Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

inline constexpr std::string_view kMailtoType = "x-scheme-handler/mailto";
inline constexpr std::size_t kDesktopFileCap = 4 * 1024 * 1024;

// Where the desktop keeps its lists of default applications.
struct MimeAppsPlaces {
  std::filesystem::path config_home;               // $XDG_CONFIG_HOME
  std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_DIRS
  std::filesystem::path data_home;                 // $XDG_DATA_HOME
  std::vector<std::filesystem::path> data_dirs;    // $XDG_DATA_DIRS
  std::vector<std::string> desktops;               // $XDG_CURRENT_DESKTOP, lower case
};

// Every mimeapps.list in the order both readers consult them: in each configuration folder
// (the user's first) and then in each applications folder (the user's first), the lists of the
// current desktops before the plain one.
std::vector<std::filesystem::path> mimeapps_lists(const MimeAppsPlaces& places);
// The applications folders, the user's first.
std::vector<std::filesystem::path> applications_folders(const MimeAppsPlaces& places);

// The file's text: nothing when nothing is at the path; an error when something other than a
// regular file of at most `cap` bytes is there (a dangling link, a folder, a FIFO, a device) or
// it cannot be read. Never waits on what it finds.
Result<std::optional<std::string>> read_desktop_file(const std::filesystem::path& path,
                                                     std::size_t cap = kDesktopFileCap);
// Whether a library that reads the file whole, and would wait on a FIFO, may be given it:
// nothing at the path, or a regular file of at most `cap` bytes (a link is followed).
Status check_desktop_file(const std::filesystem::path& path, std::size_t cap = kDesktopFileCap);

// The desktop ids listed for `type` in the [Default Applications] group of a mimeapps.list
// text, in their order (the first installed one is the default).
std::vector<std::string> mimeapps_defaults(std::string_view text, std::string_view type);

// Every id listed for `type` in any group (defaults, added associations, a mimeinfo.cache's
// [MIME Cache]), in file order.
std::vector<std::string> ids_listed_anywhere(std::string_view text, std::string_view type);

// The first id listed for `type` as xdg-mime reads one list: the first line in a
// [Default Applications] group that starts with "<type>=", up to its first ";". Empty when
// there is none.
std::string xdg_mime_first_default(std::string_view text, std::string_view type);

// `text` with `desktop_id` as the one default for `type`, as both readers read it: every entry
// for `type` in a [Default Applications] group is removed and the one entry is written right
// after the first such group's header that starts its line (or in a new group at the end);
// every other line stays as it was.
std::string with_mimeapps_default(std::string_view text, std::string_view type,
                                  std::string_view desktop_id);

// The file's text; nothing when it does not exist; an error when it exists but cannot be read
// (a dangling link included).
Result<std::optional<std::string>> read_mimeapps(const std::filesystem::path& path);

// Makes `desktop_id` the default for `type` in the file at `path` (created when missing).
Status set_mimeapps_default(const std::filesystem::path& path, std::string_view type,
                            std::string_view desktop_id);

}  // namespace quelt::platform::linux_adapter
