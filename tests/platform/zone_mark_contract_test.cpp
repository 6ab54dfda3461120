// The zone mark contract against the in-memory fake and the Linux extended attribute.

#include <sys/xattr.h>

#include "platform/linux/zone_mark_linux.hpp"
#include "platform/memory/zone_mark_memory.hpp"
#include "platform/zone_mark_contract.hpp"

namespace quelt::platform {
namespace {

// Reads the fake's own map, so the contract compares the stored bytes and not just the answer of
// has_mark.
struct MemoryBackend {
  ZoneMark& mark() { return marks; }
  std::optional<std::vector<std::uint8_t>> read_mark(const std::filesystem::path& file) {
    auto found = marks.marks.find(file);
    if (found == marks.marks.end()) return std::nullopt;
    return found->second;
  }
  static std::optional<std::string> cannot_mark() { return std::nullopt; }
  static std::optional<std::string> cannot_link() { return std::nullopt; }
  // Marks here are keyed by path alone, so the contract skips its missing-file case for this
  // backend.
  static constexpr bool kChecksFiles = false;

  memory::MemoryZoneMark marks;
};

struct XattrBackend {
  ZoneMark& mark() { return marks; }
  std::optional<std::vector<std::uint8_t>> read_mark(const std::filesystem::path& file) {
    std::vector<std::uint8_t> data(4096);
    // The l variant reads a link's own attribute and never its target's. A missing file, a missing
    // attribute or a value over 4096 bytes gives -1 and so nullopt, while an empty value gives an
    // empty vector.
    const auto size =
        ::lgetxattr(file.c_str(), linux_adapter::kZoneMarkAttribute, data.data(), data.size());
    if (size < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(size));
    return data;
  }
  static std::optional<std::string> cannot_mark() { return std::nullopt; }
  static std::optional<std::string> cannot_link() { return std::nullopt; }
  static constexpr bool kChecksFiles = true;

  linux_adapter::XattrZoneMark marks;
};

using Backends = ::testing::Types<MemoryBackend, XattrBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, ZoneMarkContract, Backends);

}  // namespace
}  // namespace quelt::platform
