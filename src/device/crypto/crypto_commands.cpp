/*
 * Validates caller-supplied sizes, hash names and limits, then derives keys, computes tags and
 * seals or opens AES-GCM messages. HKDF and HMAC go to the helpers in hkdf.hpp, while PBKDF2 and
 * AES-GCM drive OpenSSL directly through owning handles. Bad arguments come back as failure
 * values, and so does a tag that does not match; any other OpenSSL failure ends the process. The
 * checks must therefore stay ahead of the OpenSSL calls, or bad input could abort the program.
 * Each call builds its own contexts and shares nothing with the next.
 */
#include "device/crypto/crypto_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "device/crypto/hkdf.hpp"
#include "util/unique_handle.hpp"

namespace quelt::device {
namespace {

// Wider than HmacHash, which has no SHA-384: PBKDF2 takes all three names, HKDF turns SHA-384
// away.
enum class HashName { kSha256, kSha384, kSha512 };

// HKDF numbers its output blocks with a single byte that starts at 1, hence 255 blocks.
constexpr std::uint32_t kHkdfMaxBlocks = 255;
constexpr std::uint32_t kPbkdf2MaxIterations = 2'000'000;
// Each output block costs the full iteration count: 4096 bits are 512 bytes, or 16 SHA-256 blocks,
// so at most 32 million rounds with that hash.
constexpr std::uint32_t kPbkdf2MaxBits = 4096;

constexpr std::size_t kGcmKeySize = 32;
// Also OpenSSL's default IV length for GCM, which is why start_aes_gcm never sets one; another
// size would need an extra control call there.
constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;
// GCM limits: plaintext up to 2^36 - 32 bytes, additional data below 2^61 bytes.
constexpr std::uint64_t kGcmMaxText = (std::uint64_t{1} << 36) - 32;
// Exclusive, unlike kGcmMaxText: 2^61 bytes are 2^64 bits, one more than GCM's 64-bit length field
// can hold.
constexpr std::uint64_t kGcmAadLimit = std::uint64_t{1} << 61;
// OpenSSL takes int lengths; longer inputs are fed in pieces of this size.
constexpr std::size_t kOpenSslChunk = std::size_t{1} << 30;

constexpr std::string_view kAeadError = "aead::Error";

using CipherContext = UniqueHandle<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free>;
using KdfContext = UniqueHandle<EVP_KDF_CTX*, EVP_KDF_CTX_free>;
using Kdf = UniqueHandle<EVP_KDF*, EVP_KDF_free>;

// Upper-cases `hash` the way full Unicode case mapping would, as far as it can matter: every
// accepted name is ASCII, and the only non-ASCII character whose upper case is made of the
// names' characters is U+017F LATIN SMALL LETTER LONG S, which becomes "S". Any other non-ASCII
// character upper-cases to something outside the names (or to "SS", "ST", "FF"..., which no
// name contains), so the text can then match nothing.
std::optional<std::string> upper_case_for_matching(std::string_view hash) {
  std::string upper;
  upper.reserve(hash.size());
  for (std::size_t i = 0; i < hash.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass as
    // ASCII.
    const auto byte = static_cast<unsigned char>(hash[i]);
    if (byte < 0x80) {
      upper.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A')
                                                 : static_cast<char>(byte));
    } else if (byte == 0xC5 && i + 1 < hash.size() &&
               static_cast<unsigned char>(hash[i + 1]) == 0xBF) {
      // Two input bytes become one letter, so C5 BF followed by "ha-256" gives "SHA-256". The
      // extra increment skips BF, which would otherwise reach the rejecting branch on the next
      // round.
      upper.push_back('S');
      ++i;
    } else {
      // A lone C5 at the end of the text also lands here, because the length is tested before the
      // next byte is read.
      return std::nullopt;
    }
  }
  return upper;
}

std::optional<HashName> match_hash(std::string_view hash) {
  const auto upper = upper_case_for_matching(hash);
  if (!upper) return std::nullopt;
  if (*upper == "SHA-256") return HashName::kSha256;
  if (*upper == "SHA-384") return HashName::kSha384;
  if (*upper == "SHA-512") return HashName::kSha512;
  return std::nullopt;
}

std::unexpected<Error> unsupported_hash(std::string_view hash) {
  return fail(fmt::format("unsupported hash: {}", hash));
}

std::unexpected<Error> bits_not_whole_bytes(std::uint32_t bits) {
  return fail(fmt::format("bits must be a non-zero multiple of 8, got {}", bits));
}

std::unexpected<Error> aead_error() { return fail(std::string(kAeadError)); }

// OpenSSL failing on valid, bounded input means the library is broken: stop.
[[noreturn]] void openssl_broken(const char* what) {
  std::fprintf(stderr, "OpenSSL failed: %s\n", what);
  std::abort();
}

// Feeds `input` to an EVP cipher update in int-sized pieces; `out` null feeds additional data.
bool cipher_update(EVP_CIPHER_CTX* context, std::uint8_t* out, std::span<const std::uint8_t> input,
                   bool encrypting) {
  // Empty input makes no OpenSSL call at all, so the null pointer an empty span may hold is never
  // passed on. An input of 2^30 + 5 bytes takes two calls, of 2^30 and 5 bytes.
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t piece = std::min(kOpenSslChunk, input.size() - done);
    int written = 0;
    const int ok =
        encrypting
            ? EVP_EncryptUpdate(context, out == nullptr ? nullptr : out + done, &written,
                                input.data() + done, static_cast<int>(piece))
            : EVP_DecryptUpdate(context, out == nullptr ? nullptr : out + done, &written,
                                input.data() + done, static_cast<int>(piece));
    if (ok != 1) {
      return false;
    }
    // GCM puts out as many bytes as it takes in, so one offset serves both buffers and `written`
    // can be ignored.
    done += piece;
  }
  return true;
}

// A cipher context keyed for AES-256-GCM with a 96-bit IV. Freeing it wipes the key schedule
// (OpenSSL clears the whole GCM context on release).
CipherContext start_aes_gcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                            bool encrypting) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) openssl_broken("cipher context");
  // OpenSSL gets bare pointers here and reads 32 key bytes and 12 IV bytes, so
  // check_gcm_parameters must have passed first.
  const int started =
      encrypting
          ? EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), iv.data(), nullptr)
          : EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), iv.data(), nullptr);
  if (started != 1) openssl_broken("AES-256-GCM set-up");
  return context;
}

// The IV is tested first, so its text wins when both sizes are wrong.
Status check_gcm_parameters(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
  if (iv.size() != kGcmIvSize) {
    return fail("aes-gcm iv must be 12 bytes");
  }
  if (key.size() != kGcmKeySize) {
    return fail("Invalid Length");
  }
  return {};
}

}  // namespace

Result<SecretBytes> crypto_hkdf(std::span<const std::uint8_t> key_material,
                                std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::string_view hash,
                                std::uint32_t bits) {
  if (bits == 0 || bits % 8 != 0) {
    return bits_not_whole_bytes(bits);
  }
  const auto name = match_hash(hash);
  if (!name || *name == HashName::kSha384) {
    return unsupported_hash(hash);
  }
  const HmacHash hmac = *name == HashName::kSha256 ? HmacHash::kSha256 : HmacHash::kSha512;
  // 255 * 32 * 8 = 65280 bits for SHA-256 and 130560 for SHA-512. Staying within this also keeps
  // hkdf() from failing with its own internal length error.
  const auto max_bits = static_cast<std::uint32_t>(kHkdfMaxBlocks * hash_size(hmac) * 8);
  if (bits > max_bits) {
    return fail(fmt::format("bits {} exceeds maximum of {} for {}", bits, max_bits, hash));
  }
  // hkdf() takes the salt before the key material, the reverse of this function; both are byte
  // spans, so a swap would still compile.
  return hkdf(hmac, salt, key_material, info, bits / 8);
}

Result<SecretBytes> crypto_pbkdf2(std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                  std::string_view hash, std::uint32_t bits) {
  if (iterations == 0) {
    return fail("iterations must be greater than 0");
  }
  if (bits == 0 || bits % 8 != 0) {
    return bits_not_whole_bytes(bits);
  }
  if (iterations > kPbkdf2MaxIterations) {
    return fail(fmt::format("iterations {} exceeds maximum of {}", iterations,
                            kPbkdf2MaxIterations));
  }
  if (bits > kPbkdf2MaxBits) {
    return fail(fmt::format("bits {} exceeds maximum of {}", bits, kPbkdf2MaxBits));
  }
  const auto name = match_hash(hash);
  if (!name) {
    return unsupported_hash(hash);
  }
  // The last arm takes whatever is left, so a new HashName value needs its own arm here.
  const char* digest = *name == HashName::kSha256   ? "SHA256"
                       : *name == HashName::kSha384 ? "SHA384"
                                                    : "SHA512";

  const Kdf kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
  if (!kdf) openssl_broken("PBKDF2 is not available");
  const KdfContext context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) openssl_broken("PBKDF2 context");

  // OpenSSL reads the octet strings through their pointers; an empty one still needs a
  // valid address.
  std::uint8_t empty = 0;
  // The parameter array stores addresses, not values, so this count, the mode and `empty` must
  // live until the derivation returns.
  std::uint64_t iteration_count = iterations;
  int pkcs5_mode = 1;  // plain PBKDF2: no minimums on salt, count or length
  // OSSL_PARAM has only non-const pointers, hence the casts; OpenSSL just reads these inputs.
  // Length 0 for the digest name means it is measured as a C string, and the end entry stops the
  // scan.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD,
          password.empty() ? &empty : const_cast<std::uint8_t*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, salt.empty() ? &empty : const_cast<std::uint8_t*>(salt.data()),
          salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iteration_count),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_mode),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes derived(bits / 8);
  if (EVP_KDF_derive(context.get(), derived.data(), derived.size(), params) != 1) {
    openssl_broken("PBKDF2 derivation");
  }
  return derived;
}

Result<std::vector<std::uint8_t>> crypto_hmac_sign(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> data) {
  const auto tag = hmac_sha256(key, data);
  return std::vector<std::uint8_t>(tag.begin(), tag.end());
}

// No record of used IVs is kept: the caller must supply a fresh one for every message under the
// same key.
Result<std::vector<std::uint8_t>> crypto_aes_gcm_encrypt(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> iv,
                                                         std::span<const std::uint8_t> data,
                                                         std::span<const std::uint8_t> aad) {
  if (auto checked = check_gcm_parameters(key, iv); !checked) {
    return fail(std::move(checked.error()));
  }
  // Runs before the buffer is allocated, so adding the tag size below cannot overflow a 64-bit
  // size.
  if (data.size() > kGcmMaxText || aad.size() >= kGcmAadLimit) {
    return aead_error();
  }

  const CipherContext context = start_aes_gcm(key, iv, true);
  // Five bytes of data give a 21-byte buffer with the tag at offset 5.
  std::vector<std::uint8_t> sealed(data.size() + kGcmTagSize);
  int final_bytes = 0;
  // GCM fixes this order: additional data, then text, then finalisation, and only then can the tag
  // be read. Finalising writes no bytes, so the tag may go to the same address.
  if (!cipher_update(context.get(), nullptr, aad, true) ||
      !cipher_update(context.get(), sealed.data(), data, true) ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + data.size(), &final_bytes) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize,
                          sealed.data() + data.size()) != 1) {
    openssl_broken("AES-256-GCM encryption");
  }
  return sealed;
}

Result<SecretBytes> crypto_aes_gcm_decrypt(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> aad) {
  if (auto checked = check_gcm_parameters(key, iv); !checked) {
    return fail(std::move(checked.error()));
  }
  // Keeps the subtraction below from wrapping. Exactly 16 bytes pass: an empty ciphertext whose
  // tag is still verified.
  if (data.size() < kGcmTagSize) {
    return aead_error();
  }
  const auto ciphertext = data.first(data.size() - kGcmTagSize);
  const auto tag = data.last(kGcmTagSize);
  if (ciphertext.size() > kGcmMaxText || aad.size() >= kGcmAadLimit) {
    return aead_error();
  }

  const CipherContext context = start_aes_gcm(key, iv, false);
  SecretBytes plaintext(ciphertext.size());
  // Updates do not look at the tag, so a failure here is not a sign of a forged message and is
  // treated as a broken library.
  if (!cipher_update(context.get(), nullptr, aad, false) ||
      !cipher_update(context.get(), plaintext.data(), ciphertext, false)) {
    openssl_broken("AES-256-GCM decryption");
  }
  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  std::uint8_t expected_tag[kGcmTagSize];
  std::copy(tag.begin(), tag.end(), expected_tag);
  int final_bytes = 0;
  // The tag must be set before finalising, since that step compares it with the computed one.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, expected_tag) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + plaintext.size(), &final_bytes) != 1) {
    return aead_error();  // the unverified plaintext wipes itself
  }
  return plaintext;
}

}  // namespace quelt::device
