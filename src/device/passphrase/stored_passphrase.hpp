#pragma once
// The device's sealed copy of the vault passphrase of each paired account, and the PIN lock
// that the page puts over it.
//
// One file per account, "device_passphrase_<32 hex digits of the device id>.bin"; an older
// installation kept one file for the whole device, "device_passphrase.bin", which the first
// lookup that knows the account's id moves to the account's name (unless the identity is
// bound to another id: then the file belongs to that account and stays). A file holds one of:
//
//   sealed passphrase   a sealed record "ZEZOZER" of the passphrase bytes
//   PIN-locked record   a sealed record "DUZORIR" of the page's opaque record text; never opened
//   bare lock marker    the 8 header bytes "DUZORIR" + version alone (locked without a wrap key)
//   legacy text         the passphrase as unpadded URL-safe base64, no header (resealed on read)
//
// While the file is PIN-locked, reading fails with "passphrase_pin_locked", which the page
// takes as the sign of the lock. Restoring puts a sealed passphrase back in its place.
//
// Failure texts: the page guard's, the device id parser's, the identity's, the key files', the
// wrap key's, the sealing texts, the read error, and "passphrase_pin_locked", "stored passphrase
// is not valid text", "stored passphrase is not valid base64". A legacy text that cannot be
// resealed is still answered; the reason goes to a diagnostic warning, never the passphrase.
//
// The stored_passphrase_* bodies leave the page guard to their command row; the device_*
// functions run it first themselves.
// Threads: the store's queue, one call at a time (no lock is taken).

#include <filesystem>
#include <optional>
#include <string>

#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::string_view kPassphrasePinLocked = "passphrase_pin_locked";

// The stored-passphrase file of the account, when there is one; see the top of this file.
Result<std::optional<std::filesystem::path>> stored_passphrase_path(
    DeviceContext& device, std::optional<std::string> device_id);

// The passphrase as unpadded URL-safe base64, or nothing when none is stored (or its wrap key
// is absent).
Result<std::optional<SecretString>> stored_passphrase_get(DeviceContext& device,
                                                          std::optional<std::string> device_id);
// Replaces the stored passphrase by the page's PIN-locked record; false when the account has
// no stored passphrase. Without a wrap key the bare marker is stored and the record dropped.
Result<bool> stored_passphrase_pin_seal(DeviceContext& device, std::string device_id,
                                        const SecretString& record);
// Seals the passphrase back in place of a PIN-locked file; false when there is no file or it
// is not PIN-locked (it is then left as it is).
Result<bool> stored_passphrase_pin_restore(DeviceContext& device, std::string device_id,
                                           const SecretString& passphrase_b64);

Result<std::optional<SecretString>> device_get_stored_passphrase(
    DeviceContext& device, platform::Window& caller, std::optional<std::string> device_id);
Result<bool> device_pin_seal_stored_passphrase(DeviceContext& device, platform::Window& caller,
                                               std::string device_id, const SecretString& record);
Result<bool> device_pin_restore_stored_passphrase(DeviceContext& device, platform::Window& caller,
                                                  std::string device_id,
                                                  const SecretString& passphrase_b64);

}  // namespace quelt::device
