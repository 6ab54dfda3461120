/*
 * Seals a JSON value under a passphrase into a JSON object and opens such an object again. Both
 * directions derive the AES key with the same function. The salt, iteration count and IV travel
 * unencrypted in the object, so the passphrase is the one thing the opener must bring. Sealing
 * puts the authentication tag behind the encrypted bytes, and opening splits it off at the same
 * place, so the two layouts must change together.
 */
#include "e2e/test_service/vault_seal.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/base64.hpp"

namespace quelt::test_service {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kTagSize = 16;

// Lets a unique_ptr own the cipher context, so the early returns free it too.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The same passphrase, salt and iteration count give the same 32 bytes, the key length AES-256
// takes; a change in one of them gives another key.
Result<std::array<std::uint8_t, 32>> derive_key(std::string_view passphrase, const Bytes& salt,
                                                int iterations) {
  std::array<std::uint8_t, 32> key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return fail("vault key derivation failed");
  }
  return key;
}

// A field that is absent and one that is not a string get the same error, which names the field.
Result<Bytes> decoded_field(const nlohmann::json& vault, const char* name) {
  const auto found = vault.find(name);
  if (found == vault.end() || !found->is_string()) return fail(std::string("vault has no ") + name);
  return base64::decode_url_safe_unpadded(found->get<std::string>());
}

}  // namespace

Result<nlohmann::json> seal_vault(std::string_view passphrase, const nlohmann::json& contents,
                                  int iterations) {
  // Both are drawn anew for each call, so equal contents seal to different text. GCM must not use
  // an IV twice with one key.
  Bytes salt(16);
  Bytes iv(12);
  if (RAND_bytes(salt.data(), 16) != 1 || RAND_bytes(iv.data(), 12) != 1) {
    return fail("no random bytes for the vault");
  }
  auto key = derive_key(passphrase, salt, iterations);
  if (!key) return fail(key.error());
  const std::string plain = contents.dump();
  // GCM output is as long as its input: 20 bytes of JSON give a buffer of 36, with the tag at
  // offset 20.
  Bytes sealed(plain.size() + kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // The tag exists only after the final step, so it is fetched last.
  const bool ok =
      context != nullptr &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), iv.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), sealed.data(), &written,
                        reinterpret_cast<const std::uint8_t*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + written, &last) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          sealed.data() + plain.size()) == 1;
  if (!ok) return fail("vault sealing failed");
  return nlohmann::json{{"v", 1},
                        {"kdf", "pbkdf2-sha256"},
                        {"iterations", iterations},
                        {"salt", base64::encode_url_safe_unpadded(salt)},
                        {"iv", base64::encode_url_safe_unpadded(iv)},
                        {"ciphertext", base64::encode_url_safe_unpadded(sealed)}};
}

Result<nlohmann::json> open_vault(const nlohmann::json& vault, std::string_view passphrase) {
  // A missing count becomes 0, which the check below refuses.
  const auto iterations = vault.value("iterations", 0);
  auto salt = decoded_field(vault, "salt");
  auto iv = decoded_field(vault, "iv");
  auto sealed = decoded_field(vault, "ciphertext");
  // The length check keeps the subtraction below from wrapping around.
  if (!salt || !iv || !sealed || iterations < 1 || sealed->size() < kTagSize) {
    return fail("not a vault");
  }
  auto key = derive_key(passphrase, *salt, iterations);
  if (!key) return fail(key.error());
  const std::size_t length = sealed->size() - kTagSize;
  std::string plain(length, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // The order matters: the cipher is chosen first, then the IV length, and only then are key and
  // IV set. The tag must be in place before the final step, which compares it; until that succeeds
  // the decrypted bytes are unverified.
  const bool ok =
      context != nullptr &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv->size()),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), iv->data()) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<std::uint8_t*>(plain.data()), &written,
                        sealed->data(), static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          sealed->data() + length) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<std::uint8_t*>(plain.data()) + written,
                          &last) == 1;
  if (!ok) return fail("the passphrase does not open the vault");
  // Parsing without exceptions turns text that is not JSON into a discarded value.
  return nlohmann::json::parse(plain, nullptr, false);
}

}  // namespace quelt::test_service
