// The identity record's writer: one compact object, keys in field order.
//
// The text is built in a SecretString whose capacity is reserved up front, and each byte's
// decimal digits are written straight into it, so no other copy of a key byte's text exists.

#include <cstdint>
#include <span>
#include <string_view>

#include "device/identity/stored_identity.hpp"

namespace quelt::device {
namespace {

// The longest text of one byte: three digits and a comma.
constexpr std::size_t kMaxByteText = 4;
// Keys, punctuation and the quoted device id.
constexpr std::size_t kFixedText = 160;

void append_bytes(SecretString& out, std::string_view key, std::span<const std::uint8_t> bytes) {
  out.append(key);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    const unsigned byte = bytes[i];
    if (byte >= 100) {
      out.push_back(static_cast<char>('0' + byte / 100));
    }
    if (byte >= 10) {
      out.push_back(static_cast<char>('0' + byte / 10 % 10));
    }
    out.push_back(static_cast<char>('0' + byte % 10));
  }
  out.push_back(']');
}

}  // namespace

SecretString write_stored_identity(const StoredIdentity& identity) {
  SecretString out;
  out.reserve(kFixedText +
              kMaxByteText * (identity.ed25519_sk_bytes.size() + identity.mlkem_sk_bytes.size() +
                              identity.mlkem_pk_bytes.size() + identity.x25519_sk_bytes.size()));
  out.append("{\"device_id\":");
  if (identity.device_id) {
    out.push_back('"');
    out.append(identity.device_id->hyphenated());
    out.push_back('"');
  } else {
    out.append("null");
  }
  append_bytes(out, ",\"ed25519_sk_bytes\":", identity.ed25519_sk_bytes.bytes());
  append_bytes(out, ",\"mlkem_sk_bytes\":", identity.mlkem_sk_bytes.bytes());
  append_bytes(out, ",\"mlkem_pk_bytes\":", identity.mlkem_pk_bytes.bytes());
  append_bytes(out, ",\"x25519_sk_bytes\":", identity.x25519_sk_bytes.bytes());
  out.push_back('}');
  return out;
}

}  // namespace quelt::device
