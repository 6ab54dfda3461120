#pragma once
// Owners for GLib and GObject handles used by the Linux adapter.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quelt::platform::linux_adapter {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const noexcept {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

inline std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace quelt::platform::linux_adapter
