#include "platform/linux/system_opener_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <array>
#include <string>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/unique_fd.hpp"

namespace quelt::platform::linux_adapter {
namespace {

// As much of a file as GIO looks at when its name leaves the type open.
constexpr std::size_t kSniffBytes = 4096;

// Types whose files run code when opened, and one that is only data.
constexpr std::array<const char*, 5> kCodeTypes = {
    "application/x-executable",         // programs, and every script type the database knows
    "application/x-sharedlib",          // shared objects, which most programs are now
    "application/x-ms-dos-executable",  // run by a Windows loader where one is installed
    "application/x-msdownload",
    "application/x-desktop",  // desktop entries, whose Exec line is a command
};
constexpr const char* kJsonType = "application/json";

// Links to the system's settings pages, as the program names them on every platform.
constexpr std::string_view kSettingsScheme = "ms-settings:";
// A settings page and the desktops' own settings for it, by desktop id. An entry that its
// desktop hides elsewhere (OnlyShowIn, NotShowIn) is passed over.
struct SettingsPage {
  std::string_view page;
  std::array<const char*, 3> entries;  // GNOME Settings, KDE System Settings, Xfce
  const char* what;                    // for the failure texts
};

constexpr std::array<SettingsPage, 2> kSettingsPages = {{
    {"defaultapps",
     {"gnome-default-apps-panel.desktop", "kcm_componentchooser.desktop",
      "xfce4-mime-settings.desktop"},
     "default applications"},
    {"notifications",
     {"gnome-notifications-panel.desktop", "kcm_notifications.desktop",
      "xfce4-notifyd-config.desktop"},
     "notification"},
}};

Status launch_default_for_uri(const char* uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw_error) == FALSE) {
    GErrorPtr error(raw_error);
    return fail(error_text(error.get(), "no application can open it"), ErrorKind::kIo);
  }
  return {};
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool equals_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_ascii_case(text, lower);
}

Status open_desktop_settings(const SettingsPage& page) {
  for (const char* id : page.entries) {
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id));
    if (!info || g_desktop_app_info_get_show_in(info.get(), nullptr) == FALSE) {
      continue;
    }
    GError* raw_error = nullptr;
    if (g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &raw_error) == FALSE) {
      GErrorPtr error(raw_error);
      const std::string fallback = std::string("the ") + page.what + " settings did not start";
      return fail(error_text(error.get(), fallback.c_str()), ErrorKind::kIo);
    }
    return {};
  }
  return fail(std::string("this desktop has no ") + page.what + " settings to open",
              ErrorKind::kUnavailable);
}

// The page named after the scheme, up to its query.
Status open_settings_page(std::string_view url) {
  std::string_view page = url.substr(kSettingsScheme.size());
  page = page.substr(0, page.find('?'));
  for (const auto& known : kSettingsPages) {
    if (equals_ascii_case(page, known.page)) return open_desktop_settings(known);
  }
  return fail("this desktop has no such settings page", ErrorKind::kUnavailable);
}

}  // namespace

bool content_type_runs_code(const std::string& type) {
  if (g_content_type_is_a(type.c_str(), kJsonType) != FALSE) return false;
  for (const char* code : kCodeTypes) {
    if (g_content_type_is_a(type.c_str(), code) != FALSE) return true;
  }
  return false;
}

Status LinuxSystemOpener::open_url(std::string_view url) {
  const std::string text(url);
  if (text.find('\0') != std::string::npos) {
    return fail("the link contains a NUL character", ErrorKind::kInvalidInput);
  }
  if (starts_with_ascii_case(text, kSettingsScheme)) {
    return open_settings_page(text);
  }
  return launch_default_for_uri(text.c_str());
}

Status LinuxSystemOpener::open_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return fail("the path contains a NUL character", ErrorKind::kInvalidInput);
  }
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  if (!uri) {
    return fail("the path cannot be written as a URI", ErrorKind::kInvalidInput);
  }
  return launch_default_for_uri(uri.get());
}

bool LinuxSystemOpener::runs_code(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  gboolean uncertain = FALSE;
  GCharPtr type(g_content_type_guess(name.empty() ? nullptr : name.c_str(), nullptr, 0, &uncertain));
  if (uncertain != FALSE) {
    // Never blocks on a FIFO; anything but a regular file has no content to judge.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
      std::array<guchar, kSniffBytes> start{};
      const ssize_t got = ::read(fd.get(), start.data(), start.size());
      if (got >= 0) {
        type.reset(g_content_type_guess(name.empty() ? nullptr : name.c_str(), start.data(),
                                        static_cast<gsize>(got), nullptr));
      }
    }
  }
  return type && content_type_runs_code(type.get());
}

}  // namespace quelt::platform::linux_adapter
