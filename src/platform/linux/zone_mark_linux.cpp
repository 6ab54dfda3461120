/*
 * Reads and writes the mark with the link-aware xattr calls, turning their return codes into a
 * bool or a Status.
 */
#include "platform/linux/zone_mark_linux.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace quelt::platform::linux_adapter {

bool XattrZoneMark::has_mark(const std::filesystem::path& file) {
  // A null buffer of size zero only asks for the value's length, so an empty mark (0) still
  // counts, while any error (-1) reads as no mark.
  return ::lgetxattr(file.c_str(), kZoneMarkAttribute, nullptr, 0) >= 0;
}

Status XattrZoneMark::write_mark(const std::filesystem::path& file,
                                 std::span<const std::uint8_t> content) {
  // Flags of 0 create the attribute or replace an existing one.
  if (::lsetxattr(file.c_str(), kZoneMarkAttribute, content.data(), content.size(), 0) != 0) {
    return fail_io(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
