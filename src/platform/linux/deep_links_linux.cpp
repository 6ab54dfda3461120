#include "platform/linux/deep_links_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <glib.h>

#include "platform/linux/app_identity_linux.hpp"
#include "platform/linux/dbus_application_linux.hpp"
#include "platform/linux/mimeapps_linux.hpp"
#include "util/atomic_file.hpp"
#include "util/own_files.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// Whether `path` is already this user's own regular file holding exactly `content`.
bool holds_exactly(const std::filesystem::path& path, const std::string& content) {
  // Anything longer than `content` is refused by the read.
  auto text = read_own_file(path, content.size());
  return text && *text && **text == content;
}

}  // namespace

Status write_entry_if_changed(const std::filesystem::path& path, const std::string& content) {
  if (holds_exactly(path, content)) {
    return {};
  }
  if (auto made = create_private_folder(path.parent_path()); !made) {
    return made;
  }
  const auto temporary = path.parent_path() / ("." + path.filename().string() + "." +
                                               std::to_string(::getpid()) + ".tmp");
  return write_file_atomically(path, content, temporary);
}

std::string set_default_application(const std::string& mimeapps, const std::string& key,
                                    const std::string& value) {
  std::istringstream in(mimeapps);
  std::string out;
  std::string line;
  bool in_group = false;
  bool group_seen = false;
  bool written = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      if (in_group && !written) {
        out += key + "=" + value + "\n";
        written = true;
      }
      in_group = line == "[Default Applications]";
      group_seen = group_seen || in_group;
    } else if (in_group && line.rfind(key + "=", 0) == 0) {
      if (!written) {
        out += key + "=" + value + "\n";
        written = true;
      }
      continue;
    }
    out += line + "\n";
  }
  if (!written) {
    if (!group_seen) {
      out += "[Default Applications]\n";
    }
    out += key + "=" + value + "\n";
  }
  return out;
}

Status DesktopEntryDeepLinks::register_schemes(const std::vector<std::string>& schemes) {
  auto executable = process_.executable_path();
  if (!executable) {
    return fail("cannot determine the executable path", ErrorKind::kUnavailable);
  }
  const std::filesystem::path data_home = g_get_user_data_dir();
  const std::filesystem::path config_home = g_get_user_config_dir();
  if (!data_home.is_absolute() || !config_home.is_absolute()) {
    // Base folders that are not absolute are to be ignored; nothing lands beside the launch.
    return fail("no usable desktop folders", ErrorKind::kUnavailable);
  }
  const std::string entry_name = identifier_ + ".desktop";

  std::string mime_types;
  for (const auto& scheme : schemes) {
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  // The entry is activatable over the bus only where the bus can start the program: a desktop
  // that launches such an entry never falls back to its Exec line.
  bool activatable = false;
  const std::string service = bus_service_file(identifier_, executable->string());
  if (!service.empty()) {
    const auto service_file = data_home / "dbus-1" / "services" / (identifier_ + ".service");
    const bool changed = !holds_exactly(service_file, service);
    activatable =
        write_entry_if_changed(service_file, service) && bus_can_activate(identifier_, changed);
  }
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + product_name_ +
                            "\nExec=" + quote_exec_argument(executable->string()) +
                            " %u\nIcon=" + identifier_ + "\nStartupWMClass=" + identifier_ +
                            "\nTerminal=false\nCategories=Network;Email;\nMimeType=" + mime_types +
                            (activatable ? "\nDBusActivatable=true" : "") + "\n";
  if (auto written = write_entry_if_changed(data_home / "applications" / entry_name, entry);
      !written) {
    return written;
  }
  // The entry names the icon; a missing icon is no reason to give up the scheme.
  (void)install_app_icons(data_home, identifier_);

  return set_scheme_handlers(config_home / "mimeapps.list", schemes, entry_name);
}

Status set_scheme_handlers(const std::filesystem::path& mimeapps,
                           const std::vector<std::string>& schemes, const std::string& entry_name) {
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    auto text = read_mimeapps(mimeapps);
    if (!text) {
      return fail(std::move(text.error()));  // never rewritten unread: the user's other choices
    }
    if (*text) {
      const auto named = mimeapps_defaults(**text, type);
      if (!named.empty() && named.front() == entry_name) {
        continue;  // already there: nothing to write
      }
    }
    if (auto made = create_private_folder(mimeapps.parent_path()); !made) {
      return made;
    }
    // Follows a linked list to its target, keeps its mode, writes only a changed text.
    if (auto written = set_mimeapps_default(mimeapps, type, entry_name); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
