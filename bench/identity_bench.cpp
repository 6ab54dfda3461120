// The device identity commands beside the raw library operations they consist of, each printed
// with the ratio of the two. The store is the in-memory one and the files are real (a temporary
// folder), so the difference is the cost of files, sealing, the record's JSON and the checks.
//   build/bench/identity_bench [iterations]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "boot_guard/data_folder.hpp"
#include "crypto/mlkem/mlkem.hpp"
#include "device/challenge/challenge.hpp"
#include "device/crypto/curve25519.hpp"
#include "device/crypto/domain_labels.hpp"
#include "device/crypto/hkdf.hpp"
#include "device/crypto/system_random.hpp"
#include "device/crypto/xchacha20poly1305.hpp"
#include "device/envelope/vault_envelope.hpp"
#include "device/envelope_sender/envelope_sender.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/pairing/pairing.hpp"
#include "device/storage/key_files.hpp"
#include "platform/memory/computer_name_memory.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

// Keeps results alive so that the raw operations are not optimised away.
volatile unsigned benchmark_sink = 0;

// Microseconds per call of `work`, over `iterations` calls after one warm-up call.
double per_call_us(int iterations, const std::function<void()>& work) {
  work();
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
}

void report(const char* what, double command_us, double raw_us) {
  std::printf("%-32s %10.1f us   raw %10.1f us   ratio %5.2f\n", what, command_us, raw_us,
              command_us / raw_us);
}

// A device on the in-memory store and a fresh temporary folder.
struct Device {
  testing::TempDir temp;
  platform::memory::MemoryFolders folders;
  platform::memory::MemoryClock clock;
  boot_guard::DataFolder data{folders, clock, "com.queltmail.desk"};
  platform::memory::MemoryCredentialStore store;
  device::SystemRandom random;
  device::DeviceContext context{store, "com.queltmail.desk", data, random, system_file_ops()};
  Device() { folders.local = temp.path(); }
};

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  device::SystemRandom random;
  std::array<std::uint8_t, 32> seed{};
  random.fill(seed);

  // Identity creation: keys, the wrap key, sealing and the file (the file removed each time).
  {
    Device fresh;
    const auto path = device::identity_file_path(fresh.context).value();
    const double command = per_call_us(iterations, [&] {
      std::filesystem::remove(path);
      if (!device::ensure_device_identity(fresh.context)) std::abort();
    });
    const double raw = per_call_us(iterations, [&] {
      auto pair = mlkem::keygen_internal(seed, seed);
      auto ed = device::ed25519_public_key(seed);
      auto x = device::x25519_public_key(seed);
      if (pair.encapsulation_key.empty() || ed[0] + x[0] > 1000) std::abort();
    });
    report("identity creation", command, raw);
  }

  Device device;
  platform::memory::MemoryComputerName computer({"bench-host"});
  platform::memory::MemoryWindow main("main");
  auto keys = device::ensure_device_identity(device.context).value();

  {
    const double command = per_call_us(iterations, [&] {
      if (!device::device_get_pubkeys(device.context, computer)) std::abort();
    });
    const double raw = per_call_us(iterations, [&] {
      auto ed = device::ed25519_public_key(keys.ed25519_seed_span());
      auto x = device::x25519_public_key(keys.x25519_secret_span());
      auto text = base64::encode_url_safe_unpadded(keys.mlkem_pk_bytes);
      if (text.empty() || ed[0] + x[0] > 1000) std::abort();
    });
    report("device_get_pubkeys (warm)", command, raw);
  }

  {
    const std::string nonce = base64::encode_url_safe_unpadded(seed);
    const double command = per_call_us(iterations, [&] {
      if (!device::device_sign_challenge(device.context, main, nonce, 2)) std::abort();
    });
    const auto message = device::challenge_message(seed, 2).value();
    const double raw = per_call_us(iterations, [&] {
      auto signature = device::ed25519_sign(keys.ed25519_seed_span(), message);
      benchmark_sink = benchmark_sink + signature[0];
    });
    report("device_sign_challenge", command, raw);
  }

  {
    const testing::EnvelopeRecipient to{keys.ed25519_public, keys.mlkem_pk_bytes,
                                        keys.x25519_public};
    const std::string passphrase = "a passphrase of ordinary length";
    const auto envelope = testing::seal_vault_envelope(
        to, testing::EnvelopeVersion::kV2,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                      passphrase.size()),
        testing::random_envelope_seeds());
    const std::string envelope_b64 = base64::encode_url_safe_unpadded(envelope);
    const double command = per_call_us(iterations, [&] {
      if (!device::device_unseal_vault_envelope(device.context, main, envelope_b64,
                                                "67e55044-10b1-426f-9247-bb680e5fe0c8")) {
        std::abort();
      }
    });
    const std::span<const std::uint8_t> body = std::span(envelope).subspan(4);
    const double raw = per_call_us(iterations, [&] {
      auto kem = mlkem::decaps(keys.mlkem_decapsulation_key, body.subspan<32, 1088>());
      auto x = device::x25519_shared_secret(keys.x25519_secret_span(), body.subspan<0, 32>());
      std::vector<std::uint8_t> ikm(kem.bytes().begin(), kem.bytes().end());
      ikm.insert(ikm.end(), x.bytes().begin(), x.bytes().end());
      auto key = device::hkdf(device::HmacHash::kSha256, body.subspan<1120, 24>(), ikm,
                              device::kEnvelopeLabelV1, 32);
      // The tag will not match (no transcript): the cost of the check is the same.
      auto opened =
          device::xchacha20poly1305_decrypt(std::span<const std::uint8_t, 32>(key->data(), 32),
                                            body.subspan<1120, 24>(), {}, body.subspan(1144));
      if (opened && opened->size() > 1000) std::abort();
    });
    report("device_unseal_vault_envelope", command, raw);
  }
  return 0;
}
