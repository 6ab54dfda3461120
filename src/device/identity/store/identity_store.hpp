#pragma once
// The device identity on disk: device_identity.bin in the data folder, holding the record's
// JSON text sealed under the wrap key (tag "DIZOVED"). Two older homes are migrated when they
// are met: the same file holding the JSON as unpadded URL-safe base64 (resealed in place), and
// a credential-store entry "device_identity" of the same text (moved into the file, then
// deleted).
//
// A file that cannot be opened or decoded is set aside as device_identity.unreadable.bin (one
// is kept), the session-token slots and stored passphrases are dropped with it, and the boot
// log says so; the next ensure_device_identity creates a new identity. A sealed file whose
// wrap key is absent reads as no identity and is left in place.
//
// Only "the file does not exist" means no file: a file that exists but cannot be read, a wrap
// key or a credential-store copy that cannot be read (a locked or unreachable store) is a
// failure, so that a transient fault never leads to a new identity replacing the old one. So
// is a sealed file that does not open under a device_wrap.key taken because the store could
// not be read (keychain_unavailable): the store may hold its key. A file larger than any key
// file is damaged and set aside.
//
// Failure texts are those of the key files, the wrap key, the sealing and the record reader,
// passed through; plus "device identity is unreadable (<reason>) and could not be set aside:
// <os error>" and kSliceConversionFailed (device_keys.hpp).
//
// Threads: main thread, one identity operation at a time (the commands that use it run there
// one after another; load, change and save of device_id rely on that).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "device/identity/keys/device_keys.hpp"
#include "device/identity/stored_identity.hpp"
#include "device/storage/device_context.hpp"
#include "util/result.hpp"

namespace quelt::device {

// The credential-store user name of the oldest home of the identity.
inline constexpr std::string_view kIdentityCredentialUser = "device_identity";
inline constexpr std::string_view kUnreadableIdentityFileName = "device_identity.unreadable.bin";

// The stored identity; nothing when none exists or can be used (none stored, a file set aside,
// the wrap key absent).
Result<std::optional<StoredIdentity>> load_device_identity(DeviceContext& device);

// Seals the record under the wrap key (created when there is none) with a fresh nonce and
// replaces the identity file atomically; on failure the earlier file stays.
Status save_device_identity(DeviceContext& device, const StoredIdentity& identity);

// The record inside a sealed identity file: "aead open: bad header", "aead open: Error", or
// "identity decode: <reader's text>".
Result<StoredIdentity> open_identity_record(std::span<const std::uint8_t> wrap_key,
                                            std::span<const std::uint8_t> sealed);

// Moves the identity file aside (replacing an earlier set-aside file), then drops the
// session-token slots and stored passphrases and writes the boot log.
Status set_aside_unreadable_identity(DeviceContext& device,
                                     const std::filesystem::path& identity_file,
                                     std::string_view reason);

// The identity ready for use: loaded, or created and saved when none exists. A loaded identity
// is not written.
Result<DeviceKeys> ensure_device_identity(DeviceContext& device);

}  // namespace quelt::device
