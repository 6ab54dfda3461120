#pragma once
// Record texts for the identity reader's tests: a fixed record and its members as text.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/identity/stored_identity.hpp"

namespace quelt::device::testing {

// "[first,first+1,...]" with `count` elements (wrapping at 256).
inline std::string byte_list(std::size_t count, unsigned first) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    out += (i > 0 ? "," : "") + std::to_string((first + i) % 256);
  }
  return out + "]";
}

inline SecretBytes byte_run(std::size_t count, unsigned first) {
  SecretBytes out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<std::uint8_t>((first + i) % 256));
  }
  return out;
}

// The fixed record's byte fields.
inline const std::string kEd = byte_list(32, 1);
inline const std::string kSk = byte_list(7, 200);
inline const std::string kPk = byte_list(3, 50);
inline const std::string kX = byte_list(32, 100);

// Replaces @ED, @SK, @PK and @X by the fixed record's byte lists.
inline std::string fill(std::string text) {
  const std::pair<std::string_view, const std::string*> slots[] = {
      {"@ED", &kEd}, {"@SK", &kSk}, {"@PK", &kPk}, {"@X", &kX}};
  for (const auto& [slot, value] : slots) {
    for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot, at)) {
      text.replace(at, slot.size(), *value);
      at += value->size();
    }
  }
  return text;
}

// The four byte members of the fixed record, without braces.
inline const std::string kKeyMembers = fill(
    R"("ed25519_sk_bytes":@ED,"mlkem_sk_bytes":@SK,"mlkem_pk_bytes":@PK,"x25519_sk_bytes":@X)");

inline StoredIdentity fixed_record(std::optional<Uuid> device_id = std::nullopt) {
  return StoredIdentity{device_id, byte_run(32, 1), byte_run(7, 200), byte_run(3, 50),
                        byte_run(32, 100)};
}

inline bool same_record(const StoredIdentity& left, const StoredIdentity& right) {
  return left.device_id == right.device_id && left.ed25519_sk_bytes == right.ed25519_sk_bytes &&
         left.mlkem_sk_bytes == right.mlkem_sk_bytes &&
         left.mlkem_pk_bytes == right.mlkem_pk_bytes &&
         left.x25519_sk_bytes == right.x25519_sk_bytes;
}

}  // namespace quelt::device::testing
