// Costs of the device's public-key and sealing operations: ML-KEM-768 key generation,
// encapsulation and decapsulation, X25519, and sealing and opening records of 1 KiB and 1 MiB.

#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/mlkem/mlkem.hpp"
#include "device/crypto/curve25519.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/crypto/system_random.hpp"

namespace {

using quelt::device::SystemRandom;

// Constant bytes in place of random ones give each run the same inputs; callers pass different
// values so that seeds, messages and secrets differ from one another.
std::array<std::uint8_t, 32> filled(std::uint8_t value) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(value);
  return bytes;
}

// Both seeds are fixed and made before the loop, so each iteration derives the same key pair and
// no random generator is timed.
void BM_MlKem768KeyGen(benchmark::State& state) {
  const auto d = filled(1);
  const auto z = filled(2);
  for (auto _ : state) {
    auto pair = quelt::mlkem::keygen_internal(d, z);
    benchmark::DoNotOptimize(pair.encapsulation_key.data());
  }
}
BENCHMARK(BM_MlKem768KeyGen);

// The key goes in as encoded bytes, so reading it is part of each timed call, whereas crypto_table
// parses it once beforehand.
void BM_MlKem768Encaps(benchmark::State& state) {
  const auto pair = quelt::mlkem::keygen_internal(filled(1), filled(2));
  const auto m = filled(3);
  for (auto _ : state) {
    auto encapsulated = quelt::mlkem::encaps_internal(pair.encapsulation_key, m);
    benchmark::DoNotOptimize(encapsulated->ciphertext.data());
  }
}
BENCHMARK(BM_MlKem768Encaps);

void BM_MlKem768Decaps(benchmark::State& state) {
  const auto pair = quelt::mlkem::keygen_internal(filled(1), filled(2));
  // Parsed once outside the loop, which leaves only the decapsulation itself in the timing.
  const auto key = quelt::mlkem::DecapsulationKey::from_bytes(pair.decapsulation_key.bytes());
  const auto encapsulated = quelt::mlkem::encaps_internal(pair.encapsulation_key, filled(3));
  // decaps takes a span whose length is part of its type, hence the explicit size. The span only
  // borrows the bytes, so encapsulated has to outlive the loop.
  const std::span<const std::uint8_t, quelt::mlkem::kCiphertextSize> ciphertext(
      encapsulated->ciphertext.data(), quelt::mlkem::kCiphertextSize);
  for (auto _ : state) {
    auto shared = quelt::mlkem::decaps(*key, ciphertext);
    benchmark::DoNotOptimize(shared.data());
  }
}
BENCHMARK(BM_MlKem768Decaps);

void BM_X25519SharedSecret(benchmark::State& state) {
  const auto secret = filled(4);
  // Deriving the peer key from another secret gives a genuine curve point, and its cost stays
  // outside the timing.
  const auto peer = quelt::device::x25519_public_key(filled(5));
  for (auto _ : state) {
    auto shared = quelt::device::x25519_shared_secret(secret, peer);
    benchmark::DoNotOptimize(shared.data());
  }
}
BENCHMARK(BM_X25519SharedSecret);

// The benchmark argument is the plaintext length in bytes. Each iteration builds a new record, so
// its allocation and the random bytes it draws are timed too.
void BM_SealRecord(benchmark::State& state) {
  SystemRandom random;
  const auto key = filled(6);
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    auto sealed = quelt::device::seal_record(random, key, quelt::device::kLocalSecretRecordHeader,
                                             plaintext);
    benchmark::DoNotOptimize(sealed->data());
  }
  // Counts plaintext only, not the record's overhead: 100 iterations at 1024 bytes report 102400
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealRecord)->Arg(1 << 10)->Arg(1 << 20);

void BM_OpenSealedRecord(benchmark::State& state) {
  SystemRandom random;
  const auto key = filled(6);
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  // Sealed once and opened repeatedly. Opening needs the same key and header, since the header is
  // authenticated along with the ciphertext.
  const auto sealed = quelt::device::seal_record(random, key,
                                                 quelt::device::kLocalSecretRecordHeader, plaintext);
  for (auto _ : state) {
    auto opened =
        quelt::device::open_sealed_record(key, quelt::device::kLocalSecretRecordHeader, *sealed);
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 1 KiB shows mostly the fixed cost per record, 1 MiB the cost per byte.
BENCHMARK(BM_OpenSealedRecord)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
