/*
 * Finds, creates, stores and deletes the device's sealing key, with the credential store as its
 * home and an older key file as the fallback. Readers come in through load_wrap_key, which asks
 * the store first and turns to the file when the store fails or holds no entry. A key taken from
 * the file because the store failed carries the store's error text, and failure_to_open and
 * check_key_for_sealing decide by that mark. load_or_create_wrap_key draws a new key only after
 * load_wrap_key succeeded with nothing.
 */
#include "device/storage/wrap_key.hpp"

#include "device/storage/credential_entry.hpp"
#include "device/storage/key_files.hpp"
#include "util/base64.hpp"
#include "util/diagnostics.hpp"

namespace quelt::device {
namespace {

// Describes the entry in the store's own manager; never read back.
constexpr std::string_view kWrapKeyComment = "Quelt Mail device key protection";

// A store failure as the user reads it: what could not be done, the store's own reason, and
// what to do about it.
std::unexpected<Error> keychain_failure(std::string_view what, std::string_view inner,
                                        std::string_view advice) {
  return fail(std::string(what) + ": " + std::string(inner) + ". " + std::string(advice),
              ErrorKind::kUnavailable);
}

std::unexpected<Error> keychain_store_failed(std::string_view inner) {
  return keychain_failure(
      "keychain_store_failed: secure key storage is unavailable, so Quelt Mail cannot "
      "protect this device's keys",
      inner,
      "Turn on your system keychain (Credential Manager on Windows, Keychain on macOS, or a "
      "Secret Service provider such as GNOME Keyring or KeePassXC on Linux), then try again.");
}

// The error keeps its kind and gains a prefix naming the step, so a failure to form the entry can
// be told from a failed read or write.
Result<CredentialEntry> wrap_key_entry(DeviceContext& device) {
  auto entry = CredentialEntry::make(device.credentials, device.service, kWrapKeyUser);
  if (!entry) {
    return fail("keyring init: " + entry.error().text, entry.error().kind);
  }
  return entry;
}

}  // namespace

std::unexpected<Error> keychain_unavailable(std::string_view inner) {
  return keychain_failure(
      "keychain_unavailable: the system keychain could not be read, so this device's keys "
      "cannot be unlocked",
      inner, "Your existing keys were left untouched. Unlock the system keychain and try again.");
}

// The one way to build a DeviceWrapKey, whose constructor is private, so store, file and fresh
// keys all pass the same length test.
Result<DeviceWrapKey> check_wrap_key_size(SecretBytes bytes, std::string_view failure) {
  if (bytes.size() != kWrapKeySize) {
    return fail(std::string(failure), ErrorKind::kInvalidInput);
  }
  return DeviceWrapKey(std::move(bytes));
}

Result<std::optional<DeviceWrapKey>> keychain_get_wrap_key(DeviceContext& device) {
  auto entry = wrap_key_entry(device);
  if (!entry) {
    return fail(std::move(entry.error()));
  }
  auto text = entry->get_password();
  if (!text) {
    return fail("keyring get wrap: " + text.error().text, text.error().kind);
  }
  // No entry is a success without a key. The damaged texts below are errors instead, so
  // load_or_create_wrap_key cannot mistake them for a missing key and store a new one over them.
  if (!*text) {
    return std::optional<DeviceWrapKey>();
  }
  auto decoded = base64::decode_url_safe_unpadded_secret((*text)->view());
  if (!decoded) {
    return fail("wrap key is not valid base64", ErrorKind::kInvalidInput);
  }
  // Valid base64 can still have the wrong length: 43 characters decode to 32 bytes and pass, while
  // 42 decode to 31 and are refused.
  auto key = check_wrap_key_size(std::move(*decoded), "wrap key wrong size");
  if (!key) {
    return fail(std::move(key.error()));
  }
  return std::optional<DeviceWrapKey>(std::move(*key));
}

Status keychain_set_wrap_key(DeviceContext& device, const DeviceWrapKey& key) {
  auto entry = wrap_key_entry(device);
  if (!entry) {
    return fail(std::move(entry.error()));
  }
  std::string encoded = base64::encode_url_safe_unpadded(key.bytes());
  const SecretString text(encoded);
  // Wiped before the store is called, so the plain string is gone whether the write succeeds or
  // fails.
  wipe_and_clear(encoded);
  if (auto written = entry->set_password(text, kWrapKeyComment); !written) {
    return fail("keyring set wrap: " + written.error().text, written.error().kind);
  }
  return {};
}

Status delete_keychain_entry(DeviceContext& device, std::string_view user) {
  auto entry = CredentialEntry::make(device.credentials, device.service, user);
  if (!entry) {
    return {};  // an entry that cannot be formed cannot exist either
  }
  if (auto deleted = entry->delete_credential(); !deleted) {
    return fail("keyring delete " + std::string(user) + ": " + deleted.error().text,
                deleted.error().kind);
  }
  return {};
}

std::optional<DeviceWrapKey> load_wrap_key_file(DeviceContext& device, LegacyKeyFile use) {
  auto path = wrap_key_file_path(device);
  if (!path) {
    return std::nullopt;
  }
  auto content = read_key_file(*path, device.files);
  if (!content || !*content) {
    return std::nullopt;
  }
  auto key = check_wrap_key_size(std::move(**content), "");
  if (!key) {
    return std::nullopt;  // any other length: not a key; the file stays as it is
  }
  if (use == LegacyKeyFile::kMoveIntoStore) {
    // The file is removed only once the store has accepted the key, since until then it may be the
    // sole copy. If the removal fails, the next load finds the key in the store and does not reach
    // the file. A refused move still returns the key, without a store_failure_ mark: the store
    // could be read and was empty, so sealing under this key is allowed.
    if (auto stored = keychain_set_wrap_key(device, *key); stored) {
      (void)remove_file_securely(device, *path);
    } else {
      diagnostics::warn(
          "device wrap key remains on disk because the system keychain is unavailable: " +
          stored.error().text);
      // The file remains the key's home until a later load manages to move it, so access to it is
      // narrowed meanwhile.
      restrict_file_or_warn(*path, device.files);
    }
  }
  return std::move(*key);
}

Result<std::optional<DeviceWrapKey>> load_wrap_key(DeviceContext& device) {
  auto stored = keychain_get_wrap_key(device);
  if (!stored) {
    if (auto legacy = load_wrap_key_file(device, LegacyKeyFile::kUseOnly)) {
      // The only place that sets the mark. Without it, this key would look like one from the store
      // and would pass check_key_for_sealing.
      legacy->store_failure_ = stored.error().text;
      return std::optional<DeviceWrapKey>(std::move(*legacy));
    }
    return keychain_unavailable(stored.error().text);
  }
  if (*stored) {
    return stored;
  }
  // An empty optional becomes a successful result holding nothing, which load_or_create_wrap_key
  // takes as leave to create a key.
  return load_wrap_key_file(device, LegacyKeyFile::kMoveIntoStore);
}

Error failure_to_open(const DeviceWrapKey& key, Error failure) {
  if (const auto& store_failure = key.store_failure()) {
    return keychain_unavailable(*store_failure).error();
  }
  return failure;
}

Status check_key_for_sealing(const DeviceWrapKey& key) {
  if (const auto& store_failure = key.store_failure()) {
    return keychain_unavailable(*store_failure);
  }
  return {};
}

Result<DeviceWrapKey> load_or_create_wrap_key(DeviceContext& device) {
  auto existing = load_wrap_key(device);
  if (!existing) {
    return fail(std::move(existing.error()));
  }
  if (*existing) {
    if (auto usable = check_key_for_sealing(**existing); !usable) {
      return fail(std::move(usable.error()));
    }
    return std::move(**existing);
  }
  SecretBytes fresh(kWrapKeySize);
  device.random.fill(fresh.mutable_bytes());
  auto key = check_wrap_key_size(std::move(fresh), "");
  if (!key) {
    return fail(std::move(key.error()));
  }
  // Stored before it is handed out: a record sealed under a key the store had refused could not be
  // opened by any later load.
  if (auto stored = keychain_set_wrap_key(device, *key); !stored) {
    return keychain_store_failed(stored.error().text);  // the new key is wiped on return
  }
  return key;
}

}  // namespace quelt::device
