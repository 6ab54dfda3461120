#include "platform/linux/system_opener_linux.hpp"

#include <gio/gio.h>

#include <string>

#include "util/unique_handle.hpp"

namespace quelt::platform {
namespace {

void free_gobject(GFile* file) { g_object_unref(file); }
void free_gchar(gchar* text) { g_free(text); }

using ErrorHandle = UniqueHandle<GError*, g_error_free>;
using FileHandle = UniqueHandle<GFile*, free_gobject>;
using TextHandle = UniqueHandle<gchar*, free_gchar>;

Status launch_default_for_uri(const char* uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw_error) == FALSE) {
    ErrorHandle error(raw_error);
    return fail(error ? std::string(error.get()->message) : std::string("no application can open it"),
                ErrorKind::kIo);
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
  FileHandle file(g_file_new_for_path(path.c_str()));
  TextHandle uri(g_file_get_uri(file.get()));
  if (!uri) {
    return fail("the path cannot be written as a URI", ErrorKind::kInvalidInput);
  }
  return launch_default_for_uri(uri.get());
}

}  // namespace quelt::platform
