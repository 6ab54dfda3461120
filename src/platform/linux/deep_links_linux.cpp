#include "platform/linux/deep_links_linux.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <glib.h>

#include "platform/linux/app_identity_linux.hpp"
#include "util/atomic_file.hpp"

namespace quelt::platform::linux_adapter {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Status replace_file(const std::filesystem::path& path, const std::string& content) {
  if (auto made = create_private_folder(path.parent_path()); !made) {
    return made;
  }
  const auto temporary = path.parent_path() / ("." + path.filename().string() + "." +
                                               std::to_string(::getpid()) + ".tmp");
  return write_file_atomically(path, content, temporary);
}

}  // namespace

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
  const std::string entry_name = identifier_ + ".desktop";

  std::string mime_types;
  for (const auto& scheme : schemes) {
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + product_name_ +
                            "\nExec=" + quote_exec_argument(executable->string()) +
                            " %u\nIcon=" + identifier_ + "\nStartupWMClass=" + identifier_ +
                            "\nTerminal=false\nCategories=Network;Email;\nMimeType=" + mime_types +
                            "\n";
  if (auto written = replace_file(data_home / "applications" / entry_name, entry); !written) {
    return written;
  }
  // The entry names the icon; a missing icon is no reason to give up the scheme.
  (void)install_app_icons(data_home, identifier_);

  const auto mimeapps_path = config_home / "mimeapps.list";
  std::string mimeapps = read_file(mimeapps_path);
  for (const auto& scheme : schemes) {
    mimeapps = set_default_application(mimeapps, "x-scheme-handler/" + scheme, entry_name);
  }
  return replace_file(mimeapps_path, mimeapps);
}

}  // namespace quelt::platform::linux_adapter
