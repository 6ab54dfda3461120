#include "platform/linux/system_opener_linux.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_ptr_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

Status launch_default_for_uri(const char* uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw_error) == FALSE) {
    GErrorPtr error(raw_error);
    return fail(error_text(error.get(), "no application can open it"), ErrorKind::kIo);
  }
  return {};
}

}  // namespace

Status LinuxSystemOpener::open_url(std::string_view url) {
  const std::string text(url);
  if (text.find('\0') != std::string::npos) {
    return fail("the link contains a NUL character", ErrorKind::kInvalidInput);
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

}  // namespace quelt::platform::linux_adapter
