/*
 * Loads the sealed identity, moves older forms into the current one, and creates an identity when
 * there is none. Loading tries the file first and turns to the credential store only when no file
 * exists; the header at the front of the file decides between unsealing and the older decoding.
 * Throughout, a failed Result and an empty optional mean different things: ensure_device_identity
 * stops at a failure, but answers an empty optional by generating and saving a new identity. A
 * change that turns one into the other therefore changes whether existing keys get replaced.
 */
#include "device/identity/store/identity_store.hpp"

#include <string>

#include "device/auth_slots/auth_slots.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/storage/credential_entry.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"
#include "util/diagnostics.hpp"

namespace quelt::device {
namespace {

// The view borrows the bytes without copying them, so the buffer behind it must outlive its use.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The size test has to come first: std::equal takes its length from the header and would read past
// the end of shorter content.
bool has_current_header(std::span<const std::uint8_t> content) {
  return content.size() >= kIdentityRecordHeader.size() &&
         std::equal(kIdentityRecordHeader.begin(), kIdentityRecordHeader.end(), content.begin());
}

// The oldest home: a credential-store entry. Undecodable content counts as no identity (the
// entry stays); a store that cannot be read is a failure, with the code the page picks its
// locked-keys screen by.
Result<std::optional<StoredIdentity>> load_from_credential_store(DeviceContext& device) {
  auto entry = CredentialEntry::make(device.credentials, device.service, kIdentityCredentialUser);
  if (!entry) {
    return std::optional<StoredIdentity>();
  }
  // The result has two layers: a failed Result means the store could not be read, and an empty
  // optional inside a good one means it holds no such entry.
  auto secret = entry->get_password();
  if (!secret) {
    return keychain_unavailable(secret.error().text);
  }
  if (!*secret) {
    return std::optional<StoredIdentity>();
  }
  auto bytes = base64::decode_url_safe_unpadded_secret((*secret)->view());
  if (!bytes) {
    return std::optional<StoredIdentity>();
  }
  auto record = read_stored_identity(as_text(bytes->bytes()));
  if (!record) {
    return std::optional<StoredIdentity>();
  }
  // The entry is deleted only after the file has been saved, since until then it is the only copy.
  // A failed deletion is ignored, because the next load finds the file and does not get as far as
  // the entry. A failed save still returns the record, and the entry remains for another try.
  if (auto saved = save_device_identity(device, *record); saved) {
    (void)entry->delete_credential();
  } else {
    diagnostics::warn("identity keychain-to-file migration deferred", saved.error().text);
  }
  return std::optional<StoredIdentity>(std::move(*record));
}

// Reports a file that was moved away as no identity, which lets ensure_device_identity create one.
// If the move fails the result is a failure instead, so no new identity is saved over the file
// still lying there.
Result<std::optional<StoredIdentity>> set_aside(DeviceContext& device,
                                                const std::filesystem::path& path,
                                                std::string_view reason) {
  if (auto moved = set_aside_unreadable_identity(device, path, reason); !moved) {
    return fail(std::move(moved.error()));
  }
  return std::optional<StoredIdentity>();
}

// The older file form: the JSON text as unpadded URL-safe base64, resealed in place.
Result<std::optional<StoredIdentity>> load_legacy_file(DeviceContext& device,
                                                       const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> content) {
  // Content without the current header ends up here whatever it is, so a sealed file with a
  // damaged header is also tried as base64 and set aside when it does not decode.
  auto bytes = base64::decode_url_safe_unpadded_secret(as_text(content));
  if (!bytes) {
    return set_aside(device, path, "legacy identity decode: " + bytes.error().text);
  }
  auto record = read_stored_identity(as_text(bytes->bytes()));
  if (!record) {
    return set_aside(device, path, "legacy identity decode: " + record.error().text);
  }
  // Saving writes to the same path the content came from, so there is no old copy to delete
  // afterwards. A failed save does not fail the load, as the record is already decoded.
  if (auto saved = save_device_identity(device, *record); !saved) {
    diagnostics::warn("identity legacy-to-v2 migration deferred", saved.error().text);
    // The unsealed file stays for the next try; at least no other account may read it.
    restrict_file_or_warn(path, device.files);
  }
  return std::optional<StoredIdentity>(std::move(*record));
}

}  // namespace

Result<std::optional<StoredIdentity>> load_device_identity(DeviceContext& device) {
  auto path = identity_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  auto content = read_key_file(*path, device.files);
  if (!content) {
    // Only this error kind leads to setting the file aside; other read errors are returned as
    // failures and leave the file where it is.
    if (content.error().kind == ErrorKind::kInvalidInput) {
      return set_aside(device, *path, content.error().text);  // larger than any identity
    }
    return fail(std::move(content.error()));
  }
  if (!*content) {
    return load_from_credential_store(device);
  }
  const auto bytes = (*content)->bytes();
  if (!has_current_header(bytes)) {
    return load_legacy_file(device, *path, bytes);
  }
  // The key is loaded here and not created on demand: a newly made key could not open a file
  // sealed under an earlier one.
  auto key = load_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (!*key) {
    diagnostics::warn(
        "device identity is unreadable: the wrap key is absent from the system keychain");
    return std::optional<StoredIdentity>();
  }
  auto record = open_identity_record((*key)->bytes(), bytes);
  if (!record) {
    // With a fallback key, failing to open the file does not prove it damaged. Returning a failure
    // keeps the file and its session slots for a time when the store can be read.
    if (const auto& store_failure = (*key)->store_failure()) {
      // The store holds the key of this file, perhaps, but could not hand it out.
      return keychain_unavailable(*store_failure);
    }
    return set_aside(device, *path, record.error().text);
  }
  return std::optional<StoredIdentity>(std::move(*record));
}

Status save_device_identity(DeviceContext& device, const StoredIdentity& identity) {
  auto path = identity_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  const SecretString text = write_stored_identity(identity);
  auto key = load_or_create_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  // The header given here must be the one open_identity_record passes and has_current_header
  // compares, or saved files would no longer be recognized and opened.
  auto sealed = seal_record(device.random, key->bytes(), kIdentityRecordHeader, text.bytes());
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return write_file_atomically(device, *path, *sealed);
}

Result<StoredIdentity> open_identity_record(std::span<const std::uint8_t> wrap_key,
                                            std::span<const std::uint8_t> sealed) {
  auto plaintext = open_sealed_record(wrap_key, kIdentityRecordHeader, sealed);
  if (!plaintext) {
    return fail(std::move(plaintext.error()));
  }
  auto record = read_stored_identity(as_text(plaintext->bytes()));
  // The prefix tells a record that unsealed but did not parse from one that did not unseal; the
  // error kind is passed on unchanged.
  if (!record) {
    return fail("identity decode: " + record.error().text, record.error().kind);
  }
  return std::move(*record);
}

Status set_aside_unreadable_identity(DeviceContext& device,
                                     const std::filesystem::path& identity_file,
                                     std::string_view reason) {
  const auto aside = identity_file.parent_path() / std::string(kUnreadableIdentityFileName);
  if (something_at(device.files, aside)) {
    (void)remove_file_securely(device, aside);
  }
  // The rename comes before the slots and passphrases are dropped, so a failed rename leaves them
  // in place along with the identity file. Once it has succeeded, the results of the cleanup steps
  // are ignored, because the unreadable file is already out of the way.
  if (auto moved = device.files.rename(identity_file, aside); !moved) {
    return fail("device identity is unreadable (" + std::string(reason) +
                    ") and could not be set aside: " + moved.error().text,
                ErrorKind::kIo);
  }
  (void)sync_folder(device.files, identity_file.parent_path());
  (void)clear_auth_slots(device);
  (void)remove_passphrase_files(device);
  diagnostics::warn("device identity was unreadable and has been replaced", reason);
  device.data.append_boot_log(
      "device identity was unreadable and was set aside, a new one will be created: " +
      std::string(reason));
  return {};
}

Result<DeviceKeys> ensure_device_identity(DeviceContext& device) {
  auto loaded = load_device_identity(device);
  if (!loaded) {
    return fail(std::move(loaded.error()));
  }
  // The first dereference unwraps the Result and the second the optional, so this branch is taken
  // only when a record was really loaded.
  if (*loaded) {
    return device_keys_from_record(**loaded);
  }
  const StoredIdentity created = generate_identity(device.random);
  // Saving comes before the keys are handed out; otherwise a command could use an identity that
  // the next load would not find.
  if (auto saved = save_device_identity(device, created); !saved) {
    return fail(std::move(saved.error()));
  }
  return device_keys_from_record(created);
}

}  // namespace quelt::device
