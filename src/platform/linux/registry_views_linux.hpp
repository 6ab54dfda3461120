#pragma once
// The registry values that mean something to the desktop, held by the desktop's own files
// instead of the registry file:
//
// - the mail client's open command (the URL class's "shell\open\command" default value) is the
//   desktop entry "<identifier>-mailto.desktop" in $XDG_DATA_HOME/applications, which claims
//   mailto links; its Exec line carries the command's program and "%u" for the link;
// - the user's mailto choice ("...\UrlAssociations\mailto\UserChoice", value "ProgId") is
//   the mailto handler the desktop resolves (GIO's default, which follows the mimeapps.list
//   rules and falls back to the installed entries): the program's ProgId when that is the
//   program's entry, else the handler's desktop id, absent when there is none; it cannot be
//   written, and it is read without the registry lock (asking the desktop reads other
//   programs' files);
// - the login entry (the "Run" value named after the product) is the autostart entry
//   "$XDG_CONFIG_HOME/autostart/<identifier>.desktop"; its Exec line carries the command;
// - the user's switch for that entry (the "StartupApproved\Run" value of the same name) is
//   that entry's X-GNOME-Autostart-enabled=false or Hidden=true, read as the bytes 03 00 ...
//   (switched off); X-GNOME-Autostart-enabled=true reads as 02 00 ... (switched on).
//
// Command lines in the registry's form ("<program>" "%1", "<program>" --autostart) are turned
// into Exec lines and back, so that what the program writes reads back byte for byte.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/mimeapps_linux.hpp"
#include "platform/registry.hpp"
#include "util/result.hpp"

namespace quelt::platform::linux_adapter {

// The desktop's current handler of a scheme (a desktop id; nothing when there is none), or an
// error when it cannot be asked safely.
using HandlerLookup = Result<std::optional<std::string>>;

struct DesktopPlaces {
  std::filesystem::path data_home;                 // $XDG_DATA_HOME
  std::vector<std::filesystem::path> data_dirs;    // $XDG_DATA_DIRS
  std::filesystem::path config_home;               // $XDG_CONFIG_HOME
  std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_DIRS
  std::vector<std::string> desktops;               // $XDG_CURRENT_DESKTOP, lower case
  std::string identifier;                          // names the desktop entries
  std::string product_name;                        // the entries' Name, and the Run value's name
  std::string mailto_prog_id;                      // the mail client's URL class
  // The desktop's default handler of mailto links as it resolves it now (a desktop id): read
  // for the user's choice, and once before the program's own handler entry first appears
  // (see MailtoCommandView for why). Never called with the registry lock held. May be empty.
  std::function<HandlerLookup()> current_mailto_handler;

  MimeAppsPlaces mime_places() const;
  std::filesystem::path mailto_entry() const;
  std::filesystem::path autostart_entry() const;
  std::string mailto_entry_id() const;
};

// The registry's command-line form split into arguments: a quoted program (it may itself hold
// quotes; the shortest reading that leaves well-formed arguments wins) or a bare one, then
// blank-separated arguments, bare or in quotes. Nothing when no such reading exists.
std::optional<std::vector<std::string>> split_command_line(std::string_view command);
// The registry's command-line form of `arguments`: the program in quotes, each other argument
// bare unless it is empty or holds a blank, a tab, a quote or a percent sign ("%1").
std::string join_command_line(const std::vector<std::string>& arguments);

// What a view's write learnt from the desktop before the registry lock was taken; nothing
// when it asked nothing.
using DesktopAnswer = std::optional<HandlerLookup>;

// One registry value held by a desktop file. The registry calls read(), write() and remove()
// with its lock held, except read() of a view that asks the desktop; ask_before_write() runs
// before the lock is taken, and its answer is handed to write().
class RegistryView {
 public:
  virtual ~RegistryView() = default;
  // Folded key path and value name this view answers for.
  virtual const std::string& key() const = 0;
  virtual const std::string& name() const = 0;
  // Whether read() asks the desktop (slow: it reads other programs' files).
  virtual bool asks_desktop() const { return false; }
  // The value, or nothing when it is absent.
  virtual Result<std::optional<RegistryValue>> read() = 0;
  virtual DesktopAnswer ask_before_write() { return std::nullopt; }
  virtual Status write(RegistryType type, std::span<const std::uint8_t> data,
                       const DesktopAnswer& asked) = 0;
  virtual Status remove() = 0;
};

std::vector<std::unique_ptr<RegistryView>> make_registry_views(const DesktopPlaces& places);

}  // namespace quelt::platform::linux_adapter
