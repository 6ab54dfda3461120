#include "device/refresh_tokens/refresh_tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/refresh_tokens/account_id.hpp"
#include "device/storage/key_files.hpp"

namespace quelt::device {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Result<std::filesystem::path> refresh_file_path(const DeviceContext& device) {
  auto path = device_data_dir(device, kRefreshTokenFileName);
  if (!path) {
    return fail(std::move(path.error().text), ErrorKind::kIo);
  }
  return path;
}

// Only "nothing at this path" means there is no file; any other answer is left to the read,
// which reports it.
bool file_absent(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The whole file, opened through the device's file operations (so that a test can make the
// open fail) without following a symbolic link; nothing when there is no file.
Result<std::optional<SecretBytes>> read_whole_file(FileOps& files,
                                                   const std::filesystem::path& path) {
  auto opened = files.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!opened) {
    if (file_absent(path)) {
      return std::optional<SecretBytes>();
    }
    return fail(std::move(opened.error().text), ErrorKind::kIo);
  }
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail_io(last_error());
  }
  if (!S_ISREG(info.st_mode)) {
    return fail("not a regular file: " + path.filename().string(), ErrorKind::kIo);
  }
  SecretBytes content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  SecretBytes chunk(4096);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(last_error());
    }
    if (n == 0) break;
    content.append(chunk.bytes().first(static_cast<std::size_t>(n)));
  }
  return std::optional<SecretBytes>(std::move(content));
}

Status remove_refresh_file(DeviceContext& device, const std::filesystem::path& path) {
  if (!remove_file_securely(device, path)) {
    return fail(std::string(kRefreshFileSurvived), ErrorKind::kIo);
  }
  return {};
}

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
  auto content = read_whole_file(device.files, *path);
  if (!content) {
    return fail(std::move(content.error()));
  }
  if (!*content) {
    return RefreshTokenMap();
  }
  auto opened = open_sealed_record(key.bytes(), kRefreshTokenRecordHeader, (*content)->bytes());
  if (!opened) {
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

Status write_refresh_tokens(DeviceContext& device, const DeviceWrapKey& key,
                            const RefreshTokenMap& tokens) {
  auto path = refresh_file_path(device);
  if (!path) {
    return fail(std::move(path.error()));
  }
  if (tokens.empty()) {
    return remove_refresh_file(device, *path);
  }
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
  if (file_absent(*path)) {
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
  return std::optional<SecretString>(std::move(found->second));
}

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
    if (tokens.error().kind == ErrorKind::kIo) {
      return fail(std::move(tokens.error()));
    }
    tokens = RefreshTokenMap();  // read but undecodable: replaced by this account alone
  }
  // An earlier token of the account is wiped as it is replaced.
  tokens->insert_or_assign(std::string(account_id), token.clone());
  return write_refresh_tokens(device_, *key, *tokens);
}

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
  if (file_absent(*path)) {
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
    if (tokens.error().kind == ErrorKind::kIo) {
      return fail(std::move(tokens.error()));
    }
    (void)remove_file_securely(device_, *path);
    return {};
  }
  const auto found = tokens->find(account_id);
  if (found == tokens->end()) {
    return {};
  }
  tokens->erase(found);  // the removed token is wiped as it is freed
  return write_refresh_tokens(device_, **key, *tokens);
}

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

Status RefreshTokens::device_clear(platform::Window& caller) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return clear();
}

}  // namespace quelt::device
