// SHA3-256, SHA3-512, SHAKE128 and SHAKE256 through OpenSSL's EVP interface. OpenSSL 3.0 has
// no incremental squeeze, so an XOF call produces its whole output at once; SampleNTT handles
// that (see sample_ntt in mlkem_internal.hpp).

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "crypto/mlkem/mlkem_internal.hpp"
#include "util/unique_handle.hpp"

namespace quelt::mlkem::detail {
namespace {

using DigestContext = UniqueHandle<EVP_MD_CTX*, EVP_MD_CTX_free>;

[[noreturn]] void openssl_broken(const char* what) {
  std::fprintf(stderr, "OpenSSL failed: %s\n", what);
  std::abort();
}

// Fetched once per process and kept: fetching by name on every call costs more than hashing
// the short inputs of ML-KEM.
const EVP_MD* fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    openssl_broken(name);
  }
  return md;
}

const EVP_MD* sha3_256_md() {
  static const EVP_MD* md = fetch("SHA3-256");
  return md;
}
const EVP_MD* sha3_512_md() {
  static const EVP_MD* md = fetch("SHA3-512");
  return md;
}
const EVP_MD* shake128_md() {
  static const EVP_MD* md = fetch("SHAKE128");
  return md;
}
const EVP_MD* shake256_md() {
  static const EVP_MD* md = fetch("SHAKE256");
  return md;
}

// Freeing the context wipes OpenSSL's sponge state, which may hold secrets.
void digest(const EVP_MD* md, ByteParts parts, std::span<std::uint8_t> out, bool extendable) {
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1) {
    openssl_broken("digest set-up");
  }
  for (const auto& part : parts) {
    if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      openssl_broken("digest update");
    }
  }
  const int finished = extendable
                           ? EVP_DigestFinalXOF(context.get(), out.data(), out.size())
                           : EVP_DigestFinal_ex(context.get(), out.data(), nullptr);
  if (finished != 1) {
    openssl_broken("digest final");
  }
}

}  // namespace

void sha3_256(ByteParts parts, std::span<std::uint8_t, 32> out) {
  digest(sha3_256_md(), parts, out, false);
}

void sha3_512(ByteParts parts, std::span<std::uint8_t, 64> out) {
  digest(sha3_512_md(), parts, out, false);
}

void shake128(ByteParts parts, std::span<std::uint8_t> out) {
  digest(shake128_md(), parts, out, true);
}

void shake256(ByteParts parts, std::span<std::uint8_t> out) {
  digest(shake256_md(), parts, out, true);
}

}  // namespace quelt::mlkem::detail
