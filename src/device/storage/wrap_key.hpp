#pragma once
// The device wrap key: the one 32-byte key that seals every record of the device. Its home is
// the credential store (user name "device-identity-wrap-v1", the text being the key in
// unpadded URL-safe base64, 43 characters). It is fetched afresh for every use, never cached
// and never written to a file. A key file left by an earlier installation (device_wrap.key,
// the 32 raw bytes) is still read, and moved into the store as soon as the store takes it.
//
// Readers that must never create a key use load_wrap_key; writers use load_or_create_wrap_key.
// Failures that begin with a code:
//   "keychain_unavailable: ..."   the store cannot be read, so existing keys cannot be
//                                 unlocked; nothing was created, changed or deleted
//   "keychain_store_failed: ..."  a new key could not be stored; no key was kept anywhere
// When the store cannot be read, a legacy key file stands in for reading in that one call but
// is not written into the store: the store may hold another key that it could not hand out
// just now, and replacing that key would make everything sealed under it unreadable. For the
// same reason nothing is sealed under such a stand-in: whatever it sealed might not open once
// the store is back. Writers (load_or_create_wrap_key, check_key_for_sealing) then fail with
// keychain_unavailable, as readers do when the stand-in does not open a record.
//
// Every copy of the key, the stored text and the legacy file's bytes live in wiped buffers.
// Threads: the store's queue; two creators at once could each store a different new key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/storage/device_context.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::string_view kWrapKeyUser = "device-identity-wrap-v1";
inline constexpr std::size_t kWrapKeySize = 32;

class DeviceWrapKey {
 public:
  std::span<const std::uint8_t> bytes() const { return key_.bytes(); }
  // The store's failure text when the store could not be read and this key came from
  // device_wrap.key in its place. Such a key may not be the one the store holds, so what does
  // not open under it is not damaged: the store is unavailable (keychain_unavailable).
  const std::optional<std::string>& store_failure() const { return store_failure_; }

 private:
  friend Result<DeviceWrapKey> check_wrap_key_size(SecretBytes bytes, std::string_view failure);
  friend Result<std::optional<DeviceWrapKey>> load_wrap_key(DeviceContext& device);
  explicit DeviceWrapKey(SecretBytes key) : key_(std::move(key)) {}
  SecretBytes key_;
  std::optional<std::string> store_failure_;
};

// "keychain_unavailable: the system keychain could not be read, ...: <store_failure>. ..."
std::unexpected<Error> keychain_unavailable(std::string_view store_failure);

// The bytes as a key when they are exactly 32 long; otherwise fails with `failure`.
Result<DeviceWrapKey> check_wrap_key_size(SecretBytes bytes, std::string_view failure);

// The key from the credential store; nothing when the store holds no entry.
Result<std::optional<DeviceWrapKey>> keychain_get_wrap_key(DeviceContext& device);
Status keychain_set_wrap_key(DeviceContext& device, const DeviceWrapKey& key);
// Deletes the device's credential `user`; a missing entry is success.
Status delete_keychain_entry(DeviceContext& device, std::string_view user);

// What to do with a legacy key file that was found.
enum class LegacyKeyFile {
  kMoveIntoStore,  // offer it to the store and shred the file once the store has it
  kUseOnly,        // use it for this call; the store and the file stay as they are
};
// The key from device_wrap.key, or nothing (no file, unreadable, or not exactly 32 bytes).
std::optional<DeviceWrapKey> load_wrap_key_file(DeviceContext& device, LegacyKeyFile use);

// The key, or nothing when no key exists anywhere; never creates one.
Result<std::optional<DeviceWrapKey>> load_wrap_key(DeviceContext& device);
// The key, created and stored when none exists. Fails with keychain_unavailable when the store
// cannot be read, also when device_wrap.key could stand in for it: the key is for sealing.
Result<DeviceWrapKey> load_or_create_wrap_key(DeviceContext& device);
// What to answer when a record does not open under `key`: keychain_unavailable when the key
// stands in for a store that could not be read (the record may be sealed under the key the
// store holds, so it is not damaged), else `failure` itself.
Error failure_to_open(const DeviceWrapKey& key, Error failure);
// Whether something may be sealed under `key`: not under a stand-in for a store that could not
// be read (keychain_unavailable). For a writer that holds a key from load_wrap_key.
Status check_key_for_sealing(const DeviceWrapKey& key);

}  // namespace quelt::device
