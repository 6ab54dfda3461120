/*
 * Splits one keyed hash of a name into the three numbers PerfectHashMap::find uses; the upper half
 * of hash.high is left out.
 */
#include "context/asset_hash/perfect_hash.hpp"

#include "context/asset_hash/siphash.hpp"

namespace quelt::context {

PerfectHashParts perfect_hash_parts(std::string_view key, std::uint64_t map_key) {
  const SipHash128 hash = siphash13_128(0, map_key, key);
  return {static_cast<std::uint32_t>(hash.low >> 32U), static_cast<std::uint32_t>(hash.low),
          static_cast<std::uint32_t>(hash.high)};
}

}  // namespace quelt::context
