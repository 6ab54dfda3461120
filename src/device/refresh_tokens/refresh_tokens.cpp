/*
 * Keeps the refresh tokens of all accounts in one sealed file, as a map from account id to token.
 * A change loads the whole map, edits it in memory and writes it back under the same wrap key, so
 * the members hold the lock from before the first file access until they return. The two free
 * functions take no lock themselves and rely on the caller for that. Error kinds steer control:
 * kInvalidInput from the reader marks content that was read but could not be decoded, which set
 * and remove treat as replaceable.
 */
#include "device/refresh_tokens/refresh_tokens.hpp"

#include <filesystem>

#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/refresh_tokens/account_id.hpp"
#include "device/storage/key_files.hpp"

namespace quelt::device {
namespace {

// The kind is set to kIo so that a path failure cannot be mistaken for undecodable content, which
// would let set start over with an empty map.
Result<std::filesystem::path> refresh_file_path(const DeviceContext& device) {
  auto path = device_data_dir(device, kRefreshTokenFileName);
  if (!path) {
    return fail(std::move(path.error().text), ErrorKind::kIo);
  }
  return path;
}

// Only "nothing at this path" means there is no file; any other answer is left to the read,
// which reports it.
bool file_absent(DeviceContext& device, const std::filesystem::path& path) {
  return nothing_at(device.files, path);
}

// Shared by clear and by the writing of an empty map; a file that cannot be removed is reported as
// a failure, since its tokens would still be on disk.
Status remove_refresh_file(DeviceContext& device, const std::filesystem::path& path) {
  if (!remove_file_securely(device, path)) {
    return fail(std::string(kRefreshFileSurvived), ErrorKind::kIo);
  }
  return {};
}

// Runs before the lock and the key lookup, so an empty or oversized token changes nothing.
Status check_token(const SecretString& token) {
  if (token.empty() || token.size() > kRefreshTokenMaxBytes) {
    return fail("invalid auth value");
  }
  return {};
}

}  // namespace

Result<RefreshTokenMap> read_refresh_tokens(DeviceContext& device, const DeviceWrapKey& key) {
  auto path = refresh_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  // Through the device's file operations, so that a test can make the open fail.
  auto content = read_key_file(*path, device.files);
  if (!content) {
    return fail(std::move(content.error()));
  }
  // A missing file counts as an empty map, which lets the first set on a device take the same path
  // as later ones.
  if (!*content) {
    return RefreshTokenMap();
  }
  auto opened = open_sealed_record(key.bytes(), kRefreshTokenRecordHeader, (*content)->bytes());
  if (!opened) {
    // This test must come before the kInvalidInput answer. On that kind set overwrites the file
    // and remove deletes it, yet here the record may be intact and merely sealed under a key that
    // is out of reach for the moment.
    if (const auto& store_failure = key.store_failure()) {
      // Sealed, perhaps, under the key that the store could not hand out just now.
      return keychain_unavailable(*store_failure);
    }
    return fail(std::move(opened.error().text), ErrorKind::kInvalidInput);
  }
  // The opened plaintext is wiped when `opened` goes, whatever the reader answered.
  auto tokens = read_token_map(
      std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
  if (!tokens) {
    return fail(std::move(tokens.error().text), ErrorKind::kInvalidInput);
  }
  return tokens;
}

// Replaces the whole file with the given map, so the caller must pass every account that is to
// survive, not just the changed one.
Status write_refresh_tokens(DeviceContext& device, const DeviceWrapKey& key,
                            const RefreshTokenMap& tokens) {
  auto path = refresh_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  // An empty map is stored as no file at all. This comes before the key check, so removing the
  // last account does not depend on the key being fit for sealing.
  if (tokens.empty()) {
    return remove_refresh_file(device, *path);
  }
  if (auto usable = check_key_for_sealing(key); !usable) {
    return usable;
  }
  // Declared outside the block so that only the sealed bytes outlive it; the plain JSON is gone
  // before the disk write begins.
  std::vector<std::uint8_t> sealed;
  {
    const SecretString json = write_token_map(tokens);  // wiped at the end of this block
    auto record = seal_record(device.random, key.bytes(), kRefreshTokenRecordHeader, json.bytes());
    if (!record) {
      return fail(std::move(record.error()));
    }
    sealed = std::move(*record);
  }
  return write_file_atomically(device, *path, sealed);
}

// An empty result means that there is no file, no wrap key or no entry for the account; anything
// that prevented a proper look is returned as an error.
Result<std::optional<SecretString>> RefreshTokens::get(std::string_view account_id) {
  if (auto valid = check_account_id(account_id); !valid) {
    return fail(std::move(valid.error()));
  }
  auto held = lock_.lock();
  if (!held) {
    return fail(std::string(kPoisonedLock), ErrorKind::kUnavailable);
  }
  auto path = refresh_file_path(device_);
  if (!path) {
    return fail(std::move(path.error()));
  }
  // Testing for the file first spares a device without tokens the key lookup, and with it any
  // failure of the key store.
  if (file_absent(device_, *path)) {
    return std::optional<SecretString>();
  }
  auto key = load_wrap_key(device_);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (!*key) {
    return std::optional<SecretString>();
  }
  auto tokens = read_refresh_tokens(device_, **key);
  if (!tokens) {
    return fail(std::move(tokens.error()));
  }
  const auto found = tokens->find(account_id);
  if (found == tokens->end()) {
    return std::optional<SecretString>();
  }
  // The map is local to this call, so the token can be moved out of it without affecting what is
  // stored.
  return std::optional<SecretString>(std::move(found->second));
}

// Adds or replaces one account's token and keeps the others, by reading the full map before
// writing it. Unlike get and remove, it may create the wrap key.
Status RefreshTokens::set(std::string_view account_id, const SecretString& token) {
  if (auto valid = check_account_id(account_id); !valid) {
    return valid;
  }
  if (auto valid = check_token(token); !valid) {
    return valid;
  }
  auto held = lock_.lock();
  if (!held) {
    return fail(std::string(kPoisonedLock), ErrorKind::kUnavailable);
  }
  auto key = load_or_create_wrap_key(device_);
  if (!key) {
    return fail(std::move(key.error()));
  }
  auto tokens = read_refresh_tokens(device_, *key);
  if (!tokens) {
    // Only undecodable content may be discarded. After any other failure the file may still hold
    // good tokens, and writing a map with this single account would erase the rest.
    if (tokens.error().kind != ErrorKind::kInvalidInput) {
      return fail(std::move(tokens.error()));
    }
    tokens = RefreshTokenMap();  // read but undecodable: replaced by this account alone
  }
  // An earlier token of the account is wiped as it is replaced.
  tokens->insert_or_assign(std::string(account_id), token.clone());
  return write_refresh_tokens(device_, *key, *tokens);
}

// Succeeds when there is nothing to remove, so calling it twice for the same account is not an
// error.
Status RefreshTokens::remove(std::string_view account_id) {
  if (auto valid = check_account_id(account_id); !valid) {
    return valid;
  }
  auto held = lock_.lock();
  if (!held) {
    return fail(std::string(kPoisonedLock), ErrorKind::kUnavailable);
  }
  auto path = refresh_file_path(device_);
  if (!path) {
    return fail(std::move(path.error()));
  }
  if (file_absent(device_, *path)) {
    return {};
  }
  auto key = load_wrap_key(device_);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (!*key) {
    return {};  // without a key the file cannot be read; it stays for a later set
  }
  auto tokens = read_refresh_tokens(device_, **key);
  if (!tokens) {
    // Undecodable content cannot show which accounts it holds, so the entire file goes instead of
    // one entry; other failures are returned and leave it untouched.
    if (tokens.error().kind != ErrorKind::kInvalidInput) {
      return fail(std::move(tokens.error()));
    }
    (void)remove_file_securely(device_, *path);
    return {};
  }
  const auto found = tokens->find(account_id);
  // An unknown account returns early, which avoids resealing and rewriting an unchanged map.
  if (found == tokens->end()) {
    return {};
  }
  tokens->erase(found);  // the removed token is wiped as it is freed
  return write_refresh_tokens(device_, **key, *tokens);
}

// Needs neither the key nor a readable record, so it still works when the file can no longer be
// opened. It takes the lock so that a concurrent set cannot write its older map back in the middle
// of the removal.
Status RefreshTokens::clear() {
  auto held = lock_.lock();
  if (!held) {
    return fail(std::string(kPoisonedLock), ErrorKind::kUnavailable);
  }
  auto path = refresh_file_path(device_);
  if (!path) {
    return fail(std::move(path.error()));
  }
  return remove_refresh_file(device_, *path);
}

Result<std::optional<SecretString>> RefreshTokens::device_get(platform::Window& caller,
                                                              std::string_view account_id) {
  // The guard runs before the lock is taken, so a refused window neither waits for nor delays
  // other token calls.
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return get(account_id);
}

Status RefreshTokens::device_set(platform::Window& caller, std::string_view account_id,
                                 const SecretString& token) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return set(account_id, token);
}

Status RefreshTokens::device_remove(platform::Window& caller, std::string_view account_id) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return remove(account_id);
}

// The guard matters here although no secret is returned: clearing drops the tokens of all accounts
// at once.
Status RefreshTokens::device_clear(platform::Window& caller) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return clear();
}

}  // namespace quelt::device
