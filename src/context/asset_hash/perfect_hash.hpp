#pragma once
// Lookup in a compile-time perfect-hash map (hash and displace). The build tool chooses the
// map's key and one displacement pair per bucket so that every key of the set lands on its own
// entry; a lookup costs one hash and one key comparison and never allocates.
//
// Read-only views of static data: any thread, no lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quelt::context {

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The three 32-bit parts of a key's SipHash-1-3 (first key word 0, second the map's key):
// g chooses the bucket, f1 and f2 the entry together with the bucket's displacement pair.
struct PerfectHashParts {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PerfectHashParts perfect_hash_parts(std::string_view key, std::uint64_t map_key);

// The entry index (d2 + f1 * d1 + f2) modulo 2^32, then modulo `entry_count`.
// `entry_count` must not be 0.
inline std::size_t perfect_hash_index(const PerfectHashParts& parts, DisplacementPair pair,
                                      std::size_t entry_count) {
  const std::uint32_t mixed = pair.d2 + parts.f1 * pair.d1 + parts.f2;
  return std::size_t{mixed} % entry_count;
}

// `Entry` has a member `key` (std::string_view).
template <class Entry>
struct PerfectHashMap {
  std::uint64_t key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const Entry> entries;

  // The entry with exactly this key, or nullptr. An empty map answers nullptr.
  const Entry* find(std::string_view name) const {
    if (entries.empty() || displacements.empty()) {
      return nullptr;
    }
    const PerfectHashParts parts = perfect_hash_parts(name, key);
    const DisplacementPair pair = displacements[parts.g % displacements.size()];
    const Entry& entry = entries[perfect_hash_index(parts, pair, entries.size())];
    return entry.key == name ? &entry : nullptr;
  }
};

}  // namespace quelt::context
