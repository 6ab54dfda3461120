#pragma once
// The zone mark on Windows: the NTFS alternate data stream "Zone.Identifier" of the file,
// reached as "<path>:Zone.Identifier". A reparse point (a symbolic link, a junction) is never
// followed: its own stream is the one looked at, as for any file. Writing a mark never creates
// the file itself. Failures carry the system error text ("<message> (os error <code>)"); a file
// system without streams (FAT, a network share) fails the write. Any thread.

#include "platform/zone_mark.hpp"

namespace quelt::platform::windows {

inline constexpr const wchar_t* kZoneStreamSuffix = L":Zone.Identifier";

class StreamZoneMark final : public ZoneMark {
 public:
  bool has_mark(const std::filesystem::path& file) override;
  Status write_mark(const std::filesystem::path& file,
                    std::span<const std::uint8_t> content) override;
};

}  // namespace quelt::platform::windows
