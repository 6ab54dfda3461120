/*
 * Packs a plaintext into one encrypted buffer and unpacks it again. Sealing writes the header,
 * draws a nonce into the slot after it and has the cipher fill the rest. Opening cuts the same
 * offsets out of the record and hands them to the matching decryption. The header is used twice on
 * opening: compared in the clear, so that a record of another kind gets its own failure text, and
 * passed to the cipher as associated data, so that it is also authenticated.
 */
#include "device/crypto/sealed_record.hpp"

#include <algorithm>

#include "device/crypto/xchacha20poly1305.hpp"

namespace quelt::device {
namespace {

constexpr std::string_view kSealFailure = "aead seal: Error";
constexpr std::string_view kOpenFailure = "aead open: Error";
constexpr std::string_view kBadHeader = "aead open: bad header";

}  // namespace

Result<std::vector<std::uint8_t>> seal_record(platform::RandomSource& random,
                                              std::span<const std::uint8_t> key,
                                              const RecordHeader& header,
                                              std::span<const std::uint8_t> plaintext) {
  // The limit is checked before anything is allocated or drawn; the caller's data is untouched.
  if (key.size() != SealedRecord::kKeySize || plaintext.size() >= kXChaChaPlaintextLimit) {
    return fail(std::string(kSealFailure), ErrorKind::kInvalidInput);
  }

  // Sized once and not resized afterwards, because the nonce and body spans point into this
  // storage. A 10-byte plaintext gives 8 + 24 + 16 + 10 = 58 bytes.
  std::vector<std::uint8_t> record(SealedRecord::kOverhead + plaintext.size());
  std::copy(header.begin(), header.end(), record.begin());
  const std::span<std::uint8_t> nonce(record.data() + SealedRecord::kHeaderSize,
                                      SealedRecord::kNonceSize);
  // The nonce has to be in place before the encryption below reads it through the same span.
  random.fill(nonce);

  // Encrypt straight into the record, so that no working copy of the plaintext exists.
  const std::span<std::uint8_t> body(record.data() + SealedRecord::kHeaderSize +
                                         SealedRecord::kNonceSize,
                                     plaintext.size() + SealedRecord::kTagSize);
  if (!xchacha20poly1305_encrypt_into(body, key.first<SealedRecord::kKeySize>(),
                                      std::span<const std::uint8_t, kXChaChaNonceSize>(nonce),
                                      header, plaintext)) {
    return fail(std::string(kSealFailure), ErrorKind::kInvalidInput);
  }
  return record;
}

Result<SecretBytes> open_sealed_record(std::span<const std::uint8_t> key,
                                       const RecordHeader& header,
                                       std::span<const std::uint8_t> record) {
  // Tag and version are compared as one unit: a foreign version is a foreign header.
  if (record.size() < SealedRecord::kOverhead ||
      !std::equal(header.begin(), header.end(), record.begin())) {
    return fail(std::string(kBadHeader), ErrorKind::kInvalidInput);
  }
  if (key.size() != SealedRecord::kKeySize) {
    return fail(std::string(kOpenFailure), ErrorKind::kInvalidInput);
  }
  // The 48-byte minimum checked above keeps both cuts in range and leaves the body at least the
  // 16-byte tag. A record of exactly 48 bytes therefore holds an empty plaintext.
  const auto nonce = record.subspan<SealedRecord::kHeaderSize, SealedRecord::kNonceSize>();
  const auto body = record.subspan(SealedRecord::kHeaderSize + SealedRecord::kNonceSize);
  auto plaintext = xchacha20poly1305_decrypt(key.first<SealedRecord::kKeySize>(), nonce, header,
                                             body);
  if (!plaintext) {
    return fail(std::string(kOpenFailure), ErrorKind::kInvalidInput);
  }
  return std::move(*plaintext);
}

}  // namespace quelt::device
