#pragma once
// The device's own secret keys as one record, and its JSON text.
//
// The text is kept sealed in device_identity.bin (and met in two older forms that are migrated);
// the writer emits one compact object with the five keys in field order, the reader accepts that
// and more (an array form, keys in any order, unknown keys skipped). The reader is pure and
// strict; every refusal ends with " at line L column C".

#include <optional>
#include <string_view>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"
#include "util/uuid.hpp"

namespace quelt::device {

// Key buffers live in wiped storage: releasing a record (or one read part-way) leaves no copy.
struct StoredIdentity {
  std::optional<Uuid> device_id;  // none until the device is bound to an account
  SecretBytes ed25519_sk_bytes;   // 32 bytes
  SecretBytes mlkem_sk_bytes;     // 2400 bytes as generated; the reader takes any length
  SecretBytes mlkem_pk_bytes;     // 1184 bytes as generated; the reader takes any length
  SecretBytes x25519_sk_bytes;    // 32 bytes
};

// Field position 1..5 of a decoded object key (exact, case-sensitive); nullopt for any other key.
std::optional<int> device_secret_record_field(std::string_view key);

// The JSON text of a record, or the reader's error text with its position suffix.
Result<StoredIdentity> read_stored_identity(std::string_view text);

// The writer's form: {"device_id":null|"<hyphenated>","ed25519_sk_bytes":[..],...}.
SecretString write_stored_identity(const StoredIdentity& identity);

}  // namespace quelt::device
