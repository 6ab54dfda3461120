/*
 * Finds, reads, locks and unlocks the stored passphrase of one account. Each operation first
 * resolves the file through stored_passphrase_path, which may rename the older device-wide file on
 * the way, and then goes by the file's leading bytes to tell a sealed passphrase, a PIN lock and
 * headerless text apart. Reading can itself rewrite the file, because headerless text is resealed
 * once a wrap key is available. Sealing and restoring swap one kind of content for the other at
 * the same path, so the header alone carries the lock state.
 */
#include "device/passphrase/stored_passphrase.hpp"

#include <algorithm>

#include "device/crypto/b64_arg.hpp"
#include "device/crypto/device_id.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/diagnostics.hpp"
#include "util/utf8.hpp"

namespace quelt::device {
namespace {

using Path = std::filesystem::path;

// The size test must come first: std::equal walks the full header length and would read past the
// end of shorter content.
bool starts_with(std::span<const std::uint8_t> content, const RecordHeader& header) {
  return content.size() >= header.size() &&
         std::equal(header.begin(), header.end(), content.begin());
}

// Only the prefix is compared, so a full locked record and the bare marker both count as locked.
bool is_pin_locked(std::span<const std::uint8_t> content) {
  return starts_with(content, kPinLockedPassphraseRecordHeader);
}

// A legacy text, answered as it was read; resealed in place when a wrap key can be had.
Result<std::optional<SecretString>> read_legacy_text(DeviceContext& device, const Path& path,
                                                     std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (!utf8::is_valid(text)) {
    return fail("stored passphrase is not valid text");
  }
  // Decoding serves two ends: it proves that the text is base64, and it yields the raw bytes to
  // seal. Sealing the text itself would make a later read encode it a second time.
  auto passphrase = decode_b64_arg(text);
  if (!passphrase) {
    return fail("stored passphrase is not valid base64");
  }
  auto reply = std::optional<SecretString>(SecretString(text));
  // The reply is already built, so from here on a failure costs only the resealing and is logged
  // instead of returned. Without a key the plain file stays, and its access is restricted instead.
  auto key = load_or_create_wrap_key(device);
  if (!key) {
    diagnostics::warn("stored passphrase stays unencrypted on disk", key.error().text);
    restrict_file_or_warn(path, device.files);
    return reply;
  }
  auto sealed =
      seal_record(device.random, key->bytes(), kPassphraseRecordHeader, passphrase->bytes());
  if (!sealed) {
    diagnostics::warn("stored passphrase could not be sealed", sealed.error().text);
    return reply;
  }
  // The path is the one the text was read from, so a successful write replaces the legacy content
  // and the next read takes the sealed branch.
  if (auto written = write_file_atomically(device, path, *sealed); !written) {
    diagnostics::warn("stored passphrase could not be rewritten", written.error().text);
  }
  return reply;
}

}  // namespace

// Resolves in a fixed order: the account's own file, then the device-wide one. With id A given and
// only the device-wide file present, the file is renamed to A's name and that path is returned,
// provided the identity is unbound or bound to A. An empty optional means that no file applies; it
// is not a failure.
Result<std::optional<Path>> stored_passphrase_path(DeviceContext& device,
                                                   std::optional<std::string> device_id) {
  auto given = parse_device_id(std::move(device_id));
  if (!given) {
    return fail(std::move(given.error()));
  }
  auto identity = load_device_identity(device);
  if (!identity) {
    return fail(std::move(identity.error()));
  }
  const std::optional<Uuid> bound = *identity ? (*identity)->device_id : std::nullopt;
  // An id from the caller takes precedence over the bound one. If neither exists, no account file
  // name can be formed and only the device-wide file is considered.
  const std::optional<Uuid> id = *given ? *given : bound;

  std::optional<Path> own;
  if (id) {
    auto path = device_passphrase_file_path(device, id->bytes);
    if (!path) {
      return fail(std::move(path.error()));
    }
    // An existing account file ends the search, so a leftover device-wide file can never be
    // renamed over it.
    if (something_at(device.files, *path)) {
      return std::optional<Path>(std::move(*path));
    }
    own = std::move(*path);
  }
  auto legacy = passphrase_file_path(device);
  if (!legacy) {
    return fail(std::move(legacy.error()));
  }
  if (!something_at(device.files, *legacy)) {
    return std::optional<Path>();
  }
  // This must precede the rename. With the identity bound to B and id A given, moving the file
  // would hand B's passphrase to A and leave B without one.
  if (*given && bound && *bound != **given) {
    return std::optional<Path>();  // the device-wide file belongs to the bound account
  }
  if (!own) {
    return std::optional<Path>(std::move(*legacy));
  }
  if (!device.files.rename(*legacy, *own)) {
    return std::optional<Path>(std::move(*legacy));  // the file stays usable where it is
  }
  return std::optional<Path>(std::move(*own));
}

// Answers in the same base64 form whether the content was sealed or legacy text. An empty result
// covers a missing file as well as a sealed one whose key is absent, so callers cannot take it as
// proof that nothing is on disk.
Result<std::optional<SecretString>> stored_passphrase_get(DeviceContext& device,
                                                          std::optional<std::string> device_id) {
  auto path = stored_passphrase_path(device, std::move(device_id));
  if (!path) {
    return fail(std::move(path.error()));
  }
  if (!*path) {
    return std::optional<SecretString>();
  }
  auto content = read_key_file(**path, device.files);
  if (!content) {
    return fail(std::move(content.error()));
  }
  if (!*content) {
    return std::optional<SecretString>();
  }
  const auto bytes = (*content)->bytes();
  // The lock is tested before any key is loaded, so a locked file gives the same answer when the
  // wrap key is absent, which the bare marker depends on.
  if (is_pin_locked(bytes)) {
    return fail(std::string(kPassphrasePinLocked));
  }
  // Content with neither header is taken for legacy text and has to prove itself there by
  // decoding.
  if (!starts_with(bytes, kPassphraseRecordHeader)) {
    return read_legacy_text(device, **path, bytes);
  }
  auto key = load_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  // A lookup that fails outright was returned above; an absent key is only logged and answered as
  // nothing stored. No key is created here, since a new one could not open the existing record.
  if (!*key) {
    diagnostics::warn(
        "stored passphrase is unreadable: the wrap key is absent from the system keychain");
    return std::optional<SecretString>();
  }
  auto passphrase = open_sealed_record((*key)->bytes(), kPassphraseRecordHeader, bytes);
  if (!passphrase) {
    return fail(failure_to_open(**key, std::move(passphrase.error())));
  }
  return std::optional<SecretString>(encode_b64_secret(passphrase->bytes()));
}

// Overwrites whatever the account's file holds without opening or checking it, so a second call on
// a locked file replaces the earlier locked record. The caller must have made its own record from
// the passphrase beforehand, because the sealed copy is gone afterwards.
Result<bool> stored_passphrase_pin_seal(DeviceContext& device, std::string device_id,
                                        const SecretString& record) {
  auto path = stored_passphrase_path(device, std::move(device_id));
  if (!path) {
    return fail(std::move(path.error()));
  }
  if (!*path) {
    return false;
  }
  // Without a key the lock still goes on: only the marker is stored, the record is dropped.
  auto key = load_or_create_wrap_key(device);
  // The file is looked for again after the key step, so that one which has gone by now yields
  // false instead of being created by the write below.
  if (!something_at(device.files, **path)) {
    return false;
  }
  // The content starts as the bare marker and is replaced as a whole when a key exists, since the
  // sealed record brings its own header. A sealing failure returns before the write and leaves the
  // old passphrase in place.
  std::vector<std::uint8_t> content(kPinLockedPassphraseRecordHeader.begin(),
                                    kPinLockedPassphraseRecordHeader.end());
  if (key) {
    auto sealed =
        seal_record(device.random, key->bytes(), kPinLockedPassphraseRecordHeader, record.bytes());
    if (!sealed) {
      return fail(std::move(sealed.error()));
    }
    content = std::move(*sealed);
  }
  if (auto written = write_file_atomically(device, **path, content); !written) {
    return fail(std::move(written.error()));
  }
  return true;
}

Result<bool> stored_passphrase_pin_restore(DeviceContext& device, std::string device_id,
                                           const SecretString& passphrase_b64) {
  auto path = stored_passphrase_path(device, std::move(device_id));
  if (!path) {
    return fail(std::move(path.error()));
  }
  if (!*path) {
    return false;
  }
  auto passphrase = decode_b64_arg(passphrase_b64.view());
  if (!passphrase) {
    return fail(std::move(passphrase.error()));
  }
  // Unlike locking, restoring cannot go on without a key: there is no keyless form of a sealed
  // passphrase, so the failure is returned and the locked file stays.
  auto key = load_or_create_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  auto content = read_key_file(**path, device.files);
  // Requiring the lock header keeps a repeated or stray restore from overwriting a passphrase that
  // is already unlocked: the first call returns true, a second one false.
  if (!content || !*content || !is_pin_locked((*content)->bytes())) {
    return false;
  }
  auto sealed =
      seal_record(device.random, key->bytes(), kPassphraseRecordHeader, passphrase->bytes());
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  if (auto written = write_file_atomically(device, **path, *sealed); !written) {
    return fail(std::move(written.error()));
  }
  return true;
}

Result<std::optional<SecretString>> device_get_stored_passphrase(
    DeviceContext& device, platform::Window& caller, std::optional<std::string> device_id) {
  // The guard has to come before the body, because even this read can rename or reseal a file.
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return stored_passphrase_get(device, std::move(device_id));
}

Result<bool> device_pin_seal_stored_passphrase(DeviceContext& device, platform::Window& caller,
                                               std::string device_id, const SecretString& record) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return stored_passphrase_pin_seal(device, std::move(device_id), record);
}

Result<bool> device_pin_restore_stored_passphrase(DeviceContext& device, platform::Window& caller,
                                                  std::string device_id,
                                                  const SecretString& passphrase_b64) {
  // A refusal returns before the supplied passphrase is decoded or a wrap key is created.
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return stored_passphrase_pin_restore(device, std::move(device_id), passphrase_b64);
}

}  // namespace quelt::device
