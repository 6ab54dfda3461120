#pragma once
// A trust anchor as the verifier stores it: a name and a key, nothing else of a certificate.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt::net {

// Three DER parts, each WITHOUT its outer tag and length: the subject Name, the
// SubjectPublicKeyInfo and the NameConstraints (when the root has any). The bytes are borrowed;
// the compiled-in table points into static data.
struct TrustAnchor {
  std::span<const std::uint8_t> subject;
  std::span<const std::uint8_t> subject_public_key_info;
  std::optional<std::span<const std::uint8_t>> name_constraints;
};

// The complete DER element for `contents` under `tag`: the tag, a definite length (one byte
// below 128; 0x81 and one byte below 256; 0x82 and two bytes, most significant first, below
// 65,536) and the contents. Longer contents are a broken invariant of the caller.
std::vector<std::uint8_t> der_element(std::uint8_t tag, std::span<const std::uint8_t> contents);

// der_element with the SEQUENCE tag 0x30: an anchor's stored key info as a full
// SubjectPublicKeyInfo, the input of its key pin.
std::vector<std::uint8_t> der_sequence(std::span<const std::uint8_t> contents);

}  // namespace quelt::net
