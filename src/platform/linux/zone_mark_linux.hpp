#pragma once
// The zone mark on Linux: the extended attribute "user.Zone.Identifier" of the file itself
// (never of a link's target). Any thread.

#include "platform/zone_mark.hpp"

namespace quelt::platform::linux_adapter {

inline constexpr const char* kZoneMarkAttribute = "user.Zone.Identifier";

class XattrZoneMark final : public ZoneMark {
 public:
  bool has_mark(const std::filesystem::path& file) override;
  Status write_mark(const std::filesystem::path& file,
                    std::span<const std::uint8_t> content) override;
};

}  // namespace quelt::platform::linux_adapter
