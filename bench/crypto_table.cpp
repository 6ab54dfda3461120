// One round of the sealing and ML-KEM rows of bench/run, printed as "sample" lines that
// bench/table.py gathers. Sealing is timed beside raw libsodium (the same XChaCha20-Poly1305
// with a fresh random nonce, the same associated data), the two alternating inside the round;
// the ML-KEM floor is OpenSSL, timed by bench/mlkem_floor.py in rounds of its own between
// this program's rounds.
//
//   crypto_table <rows: seal | mlkem>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>

#include "crypto/mlkem/mlkem.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/crypto/system_random.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class Body>
double microseconds_per_call(int calls, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

void sample(const std::string& row, const char* side, double value) {
  std::printf("sample %s %s %.4f\n", row.c_str(), side, value);
}

void seal_rows() {
  quelt::device::SystemRandom random;
  std::array<std::uint8_t, 32> key{};
  key.fill(6);
  const auto& header = quelt::device::kLocalSecretRecordHeader;
  for (const std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const int calls = size < 4096 ? 20000 : 60;
    const std::string suffix = size < 4096 ? "1k" : "1m";
    const std::vector<std::uint8_t> plaintext(size, 0x42);
    const auto sealed = quelt::device::seal_record(random, key, header, plaintext);

    // Raw libsodium: nonce from the system generator, header as associated data, into a
    // buffer laid out as the record is.
    std::vector<std::uint8_t> raw(size + quelt::device::SealedRecord::kOverhead);
    auto raw_seal = [&](int) {
      std::memcpy(raw.data(), header.data(), header.size());
      randombytes_buf(raw.data() + 8, 24);
      unsigned long long written = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(raw.data() + 32, &written, plaintext.data(),
                                                 plaintext.size(), header.data(), header.size(),
                                                 nullptr, raw.data() + 8, key.data());
    };
    raw_seal(0);
    const std::vector<std::uint8_t> raw_sealed = raw;
    std::vector<std::uint8_t> opened(size);
    auto raw_open = [&](int) {
      unsigned long long written = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(
              opened.data(), &written, nullptr, raw_sealed.data() + 32, raw_sealed.size() - 32,
              header.data(), header.size(), raw_sealed.data() + 8, key.data()) != 0) {
        std::abort();
      }
    };
    sample("seal_" + suffix, "program", microseconds_per_call(calls, [&](int) {
             auto record = quelt::device::seal_record(random, key, header, plaintext);
             if (!record) std::abort();
           }));
    sample("seal_" + suffix, "floor", microseconds_per_call(calls, raw_seal));
    sample("open_" + suffix, "program", microseconds_per_call(calls, [&](int) {
             auto plain = quelt::device::open_sealed_record(key, header, *sealed);
             if (!plain) std::abort();
           }));
    sample("open_" + suffix, "floor", microseconds_per_call(calls, raw_open));
  }
}

void mlkem_rows() {
  constexpr int kCalls = 2000;
  std::array<std::uint8_t, 32> d{}, z{}, m{};
  z.fill(2);
  sample("mlkem_keygen", "program", microseconds_per_call(kCalls, [&](int i) {
           d[0] = static_cast<std::uint8_t>(i);
           auto pair = quelt::mlkem::keygen_internal(d, z);
           if (pair.encapsulation_key.size() != quelt::mlkem::kEncapsulationKeySize) std::abort();
         }));
  // Keys parsed once, as the floor keeps its key objects; the work timed is the operation.
  const auto pair = quelt::mlkem::keygen_internal(d, z);
  const auto public_key = quelt::mlkem::EncapsulationKey::from_bytes(pair.encapsulation_key);
  const auto secret_key =
      quelt::mlkem::DecapsulationKey::from_bytes(pair.decapsulation_key.bytes());
  if (!public_key || !secret_key) std::abort();
  std::vector<std::uint8_t> ciphertext;
  sample("mlkem_encaps", "program", microseconds_per_call(kCalls, [&](int i) {
           m[0] = static_cast<std::uint8_t>(i);
           auto sent = quelt::mlkem::encaps_internal(*public_key, m);
           ciphertext = std::move(sent.ciphertext);
         }));
  const std::span<const std::uint8_t, quelt::mlkem::kCiphertextSize> c(
      ciphertext.data(), quelt::mlkem::kCiphertextSize);
  sample("mlkem_decaps", "program", microseconds_per_call(kCalls, [&](int) {
           auto shared = quelt::mlkem::decaps(*secret_key, c);
           if (shared.size() != 32) std::abort();
         }));
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::string rows = argc > 1 ? argv[1] : "seal";
  if (rows == "seal") {
    seal_rows();
  } else if (rows == "mlkem") {
    mlkem_rows();
  } else {
    std::fprintf(stderr, "usage: crypto_table seal|mlkem\n");
    return 2;
  }
  return 0;
}
