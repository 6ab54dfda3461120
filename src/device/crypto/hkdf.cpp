#include "device/crypto/hkdf.hpp"

#include <algorithm>

#include <sodium.h>

#include "device/crypto/sodium_ready.hpp"

namespace quelt::device {
namespace {

// libsodium declares its key and message pointers non-null even for zero lengths, and an empty
// span may carry a null pointer.
const std::uint8_t* nonnull_data(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

// One HMAC computation over several parts; the state holds key material and is wiped.
class Hmac {
 public:
  Hmac(HmacHash hash, std::span<const std::uint8_t> key) : hash_(hash) {
    detail::ensure_sodium_ready();
    if (hash_ == HmacHash::kSha256) {
      crypto_auth_hmacsha256_init(&sha256_, nonnull_data(key), key.size());
    } else {
      crypto_auth_hmacsha512_init(&sha512_, nonnull_data(key), key.size());
    }
  }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  ~Hmac() {
    secure_wipe(&sha256_, sizeof sha256_);
    secure_wipe(&sha512_, sizeof sha512_);
  }

  void update(std::span<const std::uint8_t> part) {
    if (hash_ == HmacHash::kSha256) {
      crypto_auth_hmacsha256_update(&sha256_, nonnull_data(part), part.size());
    } else {
      crypto_auth_hmacsha512_update(&sha512_, nonnull_data(part), part.size());
    }
  }

  // `out` has room for hash_size(hash) bytes.
  void finish(std::uint8_t* out) {
    if (hash_ == HmacHash::kSha256) {
      crypto_auth_hmacsha256_final(&sha256_, out);
    } else {
      crypto_auth_hmacsha512_final(&sha512_, out);
    }
  }

 private:
  HmacHash hash_;
  crypto_auth_hmacsha256_state sha256_{};
  crypto_auth_hmacsha512_state sha512_{};
};

}  // namespace

std::size_t hash_size(HmacHash hash) { return hash == HmacHash::kSha256 ? 32 : 64; }

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  Hmac mac(HmacHash::kSha256, key);
  mac.update(data);
  std::array<std::uint8_t, 32> tag{};
  mac.finish(tag.data());
  return tag;
}

Result<SecretBytes> hkdf(HmacHash hash, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info,
                         std::size_t length) {
  const std::size_t block = hash_size(hash);
  if (length > 255 * block) {
    return fail("hkdf output length too large", ErrorKind::kInternal);
  }

  // Extract. HMAC pads its key with zeros to the block size, so an empty salt and a salt of
  // hash-length zero bytes give the same pseudo-random key.
  SecretBytes prk(block);
  {
    Hmac extract(hash, salt);
    extract.update(ikm);
    extract.finish(prk.data());
  }

  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), output the first `length` bytes of T(1)T(2)...
  SecretBytes okm(length);
  SecretBytes previous(block);
  std::size_t produced = 0;
  for (std::uint8_t counter = 1; produced < length; ++counter) {
    Hmac expand(hash, prk.bytes());
    if (counter > 1) {
      expand.update(previous.bytes());
    }
    expand.update(info);
    expand.update(std::span<const std::uint8_t>(&counter, 1));
    expand.finish(previous.data());
    const std::size_t take = std::min(block, length - produced);
    std::copy_n(previous.data(), take, okm.data() + produced);
    produced += take;
  }
  return okm;
}

}  // namespace quelt::device
