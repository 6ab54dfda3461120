#pragma once
// Sealed records: the one format in which the device keeps secrets outside the credential
// store.
//
//   offset 0   7 bytes  tag: seven ASCII capital letters naming the content
//   offset 7   1 byte   version, always 0x01
//   offset 8  24 bytes  nonce, fresh from the system random generator for every seal
//   offset 32  n bytes  XChaCha20 ciphertext of the plaintext
//   32 + n    16 bytes  Poly1305 tag
//
// The 8-byte header (tag and version) is also the associated data, so a record cannot be
// relabelled. Every record is sealed under the 32-byte device wrap key. No length is stored:
// a record runs to the end of its container.
//
// Both operations are pure: no file, no key lookup, no state. Safe on any thread at once.
// Failure texts:
//   seal: "aead seal: Error"       plaintext of 2^38 - 64 bytes or more, or a key that is not
//                                  32 bytes (the cipher refuses it)
//   open: "aead open: bad header"  record shorter than 48 bytes, or its first 8 bytes differ
//                                  from the expected header (another tag or another version)
//         "aead open: Error"       authentication failed: another key, any altered byte, or a
//                                  key that is not 32 bytes
// A failure leaves nothing behind and never yields partial plaintext.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/random.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

struct SealedRecord {
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kNonceSize = 24;
  static constexpr std::size_t kTagSize = 16;
  // Header, nonce and tag: a record is this much longer than its plaintext.
  static constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;
  static constexpr std::uint8_t kVersion = 0x01;
  static constexpr std::size_t kKeySize = 32;
};

using RecordHeader = std::array<std::uint8_t, SealedRecord::kHeaderSize>;

// The seven-letter tag followed by the version byte.
consteval RecordHeader make_record_header(std::string_view tag) {
  if (tag.size() != SealedRecord::kHeaderSize - 1) {
    throw "a record tag has seven letters";
  }
  RecordHeader header{};
  for (std::size_t i = 0; i < tag.size(); ++i) {
    header[i] = static_cast<std::uint8_t>(tag[i]);
  }
  header[SealedRecord::kHeaderSize - 1] = SealedRecord::kVersion;
  return header;
}

// The device identity JSON (device_identity.bin).
inline constexpr RecordHeader kIdentityRecordHeader = make_record_header("DIZOVED");
// One session-token slot's value (fallback files auth_access.bin, auth_csrf.bin).
inline constexpr RecordHeader kAuthTokenRecordHeader = make_record_header("QUELTAU");
// The refresh-token map JSON (auth_refresh.bin).
inline constexpr RecordHeader kRefreshTokenRecordHeader = make_record_header("QUELTRT");
// A local secret of the page, handed back to it as text.
inline constexpr RecordHeader kLocalSecretRecordHeader = make_record_header("QUELTLS");
// The stored vault passphrase.
inline constexpr RecordHeader kPassphraseRecordHeader = make_record_header("ZEZOZER");
// The page's PIN-locked passphrase record; never opened, only recognised by its header.
inline constexpr RecordHeader kPinLockedPassphraseRecordHeader = make_record_header("DUZORIR");

// Returns the new record, exactly SealedRecord::kOverhead + plaintext.size() bytes.
// Draws the 24-byte nonce from `random`.
Result<std::vector<std::uint8_t>> seal_record(platform::RandomSource& random,
                                              std::span<const std::uint8_t> key,
                                              const RecordHeader& header,
                                              std::span<const std::uint8_t> plaintext);

// Returns the plaintext (record.size() - 48 bytes) in a wiped buffer.
Result<SecretBytes> open_sealed_record(std::span<const std::uint8_t> key,
                                       const RecordHeader& header,
                                       std::span<const std::uint8_t> record);

}  // namespace quelt::device
