/*
 * Keeps each slot's value in a credential-store entry or, when the store does not take it, in a
 * sealed file, and tries the store first for writes and reads alike. The slot name is looked up in
 * one table that supplies both the credential user name and the file name. A write puts the new
 * value in place first and then deletes the copy in the other home, so a later read does not
 * answer an outdated value. The device_* functions run the page guard and hand over to the
 * unguarded bodies.
 */
#include "device/auth_slots/auth_slots.hpp"

#include <array>
#include <string>

#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/credential_entry.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/utf8.hpp"

namespace quelt::device {
namespace {

// Describes the entries in the store's own manager; never read back.
constexpr std::string_view kSlotComment = "Quelt Mail session";

struct Slot {
  std::string_view name;
  AuthSlotTarget target;
};
// Setting, reading and clearing all take their names from this table. A value stored under a
// credential or file name that is later changed here would be neither found nor cleared any more.
constexpr std::array<Slot, 2> kSlots{{
    {"access_token", {"auth-access-token-v1", "auth_access.bin"}},
    {"csrf", {"auth-csrf-v1", "auth_csrf.bin"}},
}};

// The file home: sealed under the wrap key (created when there is none yet).
Status store_in_file(DeviceContext& device, const AuthSlotTarget& target,
                     const SecretString& value) {
  // Key, sealed record and path are all obtained before the first write, so a failure in any of
  // them leaves the slot's present file and credential as they were.
  auto key = load_or_create_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  auto sealed = seal_record(device.random, key->bytes(), kAuthTokenRecordHeader, value.bytes());
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  auto path = device_data_dir(device, target.file_name);
  if (!path) {
    return fail(std::move(path.error()));
  }
  // The credential is deleted only after this write has succeeded. In the opposite order a failed
  // write would lose the old value without having stored the new one.
  if (auto written = write_file_atomically(device, *path, *sealed); !written) {
    return written;
  }
  // An older value left in the store would be read before the file: the set has not happened.
  return delete_keychain_entry(device, target.credential_user);
}

Result<std::optional<SecretString>> read_from_file(DeviceContext& device,
                                                   const AuthSlotTarget& target) {
  auto path = device_data_dir(device, target.file_name);
  if (!path) {
    return fail(std::move(path.error()));
  }
  auto content = read_key_file(*path, device.files);
  if (!content) {
    return fail(std::move(content.error()));
  }
  // An absent file means an empty slot. Answering here, before the wrap key is loaded, lets an
  // empty slot read as empty even when loading the key would fail.
  if (!*content) {
    return std::optional<SecretString>();
  }
  // Reading loads the key but does not create one: a fresh key could not open a record that was
  // sealed under another.
  auto key = load_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (!*key) {
    return std::optional<SecretString>();  // no key anywhere: the file stays for a later set
  }
  auto opened = open_sealed_record((*key)->bytes(), kAuthTokenRecordHeader, (*content)->bytes());
  if (!opened) {
    return fail(failure_to_open(**key, std::move(opened.error())));
  }
  const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
  if (!utf8::is_valid(text)) {
    return std::optional<SecretString>();
  }
  return std::optional<SecretString>(SecretString(text));
}

}  // namespace

Result<AuthSlotTarget> auth_slot_target(std::string_view slot) {
  for (const auto& known : kSlots) {
    if (known.name == slot) {
      return known.target;
    }
  }
  return fail("unknown auth slot");
}

Status auth_store_set(DeviceContext& device, std::string_view slot, const SecretString& value) {
  // The length is counted in bytes: 8,192 passes, 8,193 does not. This check precedes the slot
  // lookup, so an empty value for an unknown slot fails with "invalid auth value".
  if (value.empty() || value.size() > kAuthValueMaxBytes) {
    return fail("invalid auth value");
  }
  auto target = auth_slot_target(slot);
  if (!target) {
    return fail(std::move(target.error()));
  }
  auto entry = CredentialEntry::make(device.credentials, device.service, target->credential_user);
  if (entry && entry->set_password(value, kSlotComment)) {
    // An older file left behind would be read whenever the store cannot be.
    auto path = device_data_dir(device, target->file_name);
    if (path && !remove_file_securely(device, *path)) {
      // The store already holds the new value here. After this failure a read that reaches the
      // store answers the new value, not the old one.
      return fail(std::string(target->file_name) + " could not be removed", ErrorKind::kIo);
    }
    return {};
  }
  // The store's refusal (locked, unreachable, too long) is not an error of the command.
  return store_in_file(device, *target, value);
}

Result<std::optional<SecretString>> auth_store_get(DeviceContext& device, std::string_view slot) {
  auto target = auth_slot_target(slot);
  if (!target) {
    return fail(std::move(target.error()));
  }
  if (auto entry =
          CredentialEntry::make(device.credentials, device.service, target->credential_user)) {
    auto stored = entry->get_password();
    // The first test is for a failed read, the second for an entry that holds nothing; both fall
    // through to the file.
    if (stored && *stored) {
      return stored;
    }
  }
  return read_from_file(device, *target);
}

std::vector<AuthSlotLeftover> clear_auth_slot_homes(DeviceContext& device) {
  std::vector<AuthSlotLeftover> left;
  for (const auto& slot : kSlots) {
    if (auto deleted = delete_keychain_entry(device, slot.target.credential_user); !deleted) {
      left.push_back({true, std::move(deleted.error().text)});
    }
    if (auto path = device_data_dir(device, slot.target.file_name)) {
      if (!remove_file_securely(device, *path)) {
        left.push_back({false, std::string(slot.target.file_name) + " could not be removed"});
      }
    }
  }
  return left;
}

Status clear_auth_slots(DeviceContext& device) {
  std::string survivors;
  for (const auto& left : clear_auth_slot_homes(device)) {
    // If just the two files survive, the reply reads "auth slots not cleared: auth_access.bin
    // could not be removed; auth_csrf.bin could not be removed".
    survivors.append(survivors.empty() ? "" : "; ").append(left.what);
  }
  if (!survivors.empty()) {
    return fail("auth slots not cleared: " + survivors, ErrorKind::kIo);
  }
  return {};
}

Status device_auth_store_set(DeviceContext& device, platform::Window& caller, std::string_view slot,
                             const SecretString& value) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return auth_store_set(device, slot, value);
}

Result<std::optional<SecretString>> device_auth_store_get(DeviceContext& device,
                                                          platform::Window& caller,
                                                          std::string_view slot) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return auth_store_get(device, slot);
}

Status device_auth_store_clear(DeviceContext& device, platform::Window& caller) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return clear_auth_slots(device);
}

}  // namespace quelt::device
