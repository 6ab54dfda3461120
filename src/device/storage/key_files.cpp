#include "device/storage/key_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/diagnostics.hpp"

namespace quelt::device {
namespace {

constexpr std::string_view kPassphrasePrefix = "device_passphrase";
constexpr std::string_view kPassphraseSuffix = ".bin";

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<Error> restrict_failure(const std::filesystem::path& path, std::string_view why) {
  return fail(
      "could not restrict " + path.string() + " to the current account: " + std::string(why),
      ErrorKind::kIo);
}

// The restriction, on a descriptor so that the checked file is the changed one.
Status restrict_descriptor(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return restrict_failure(path, os_error_text(last_error()));
  }
  if (!S_ISREG(info.st_mode)) {
    return restrict_failure(path, "not a regular file");
  }
  if (info.st_uid != ::geteuid()) {
    return restrict_failure(path, "owned by another account");
  }
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    return restrict_failure(path, os_error_text(last_error()));
  }
  return {};
}

// Nothing is at `path` (not even a dangling link).
bool nothing_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    return false;
  }
  return errno == ENOENT || errno == ENOTDIR;
}

bool overwrite(FileOps& files, int fd, std::span<const std::uint8_t> bytes) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return false;
  }
  return files.write_all(fd, bytes).has_value();
}

// The temporary file must have no name but its own.
Status only_name(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return restrict_failure(path, os_error_text(last_error()));
  }
  if (info.st_nlink != 1) {
    return restrict_failure(path, "the file has more than one link");
  }
  return {};
}

Error too_large(const std::filesystem::path& path) {
  return Error{ErrorKind::kInvalidInput, "key file too large: " + path.filename().string()};
}

// Closes the temporary file, removes it and answers `failure`.
Status abandon(FileOps& files, UniqueFd& fd, const std::filesystem::path& temporary,
               Error failure) {
  fd.reset();
  (void)files.unlink(temporary);
  return fail(std::move(failure));
}

}  // namespace

Result<std::filesystem::path> device_data_dir(const DeviceContext& device, std::string_view name) {
  auto folder = device.data.app_data_dir();
  if (!folder) {
    return fail("cannot resolve local data directory", ErrorKind::kUnavailable);
  }
  if (auto made = create_private_folder(*folder); !made) {
    return fail(std::move(made.error()));
  }
  return *folder / std::string(name);
}

Result<std::filesystem::path> identity_file_path(const DeviceContext& device) {
  return device_data_dir(device, kIdentityFileName);
}

Result<std::filesystem::path> wrap_key_file_path(const DeviceContext& device) {
  return device_data_dir(device, kWrapKeyFileName);
}

Result<std::filesystem::path> passphrase_file_path(const DeviceContext& device) {
  return device_data_dir(device, kPassphraseFileName);
}

Result<std::filesystem::path> device_passphrase_file_path(const DeviceContext& device,
                                                          const DeviceIdBytes& device_id) {
  auto legacy = passphrase_file_path(device);
  if (!legacy) {
    return legacy;
  }
  const auto folder = legacy->parent_path();
  if (folder.empty()) {
    return fail("cannot resolve passphrase directory", ErrorKind::kUnavailable);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPassphrasePrefix);
  name.push_back('_');
  for (const std::uint8_t byte : device_id) {
    name.push_back(kHex[byte >> 4U]);
    name.push_back(kHex[byte & 0x0FU]);
  }
  name.append(kPassphraseSuffix);
  return folder / name;
}

std::filesystem::path sibling_with_extension(const std::filesystem::path& target,
                                             std::string_view extension) {
  std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    name.push_back('.');
  } else {
    name.resize(dot + 1);
  }
  name.append(extension);
  return target.parent_path() / name;
}

Status write_file_atomically(DeviceContext& device, const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes) {
  FileOps& files = device.files;
  if (bytes.size() > kKeyFileReadLimit) {
    return fail(too_large(target));  // it could never be read back
  }
  const auto temporary = sibling_with_extension(target, "tmp");

  // Whatever is found at the temporary name (a leftover of an interrupted write, or a link
  // planted there) is removed, and the temporary is created afresh: writing through a name
  // that is also another file's would change that file.
  (void)files.unlink(temporary);
  auto opened =
      files.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 S_IRUSR | S_IWUSR);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  UniqueFd fd = std::move(*opened);
  // Restricted before any byte of the new content reaches it.
  if (auto restricted = restrict_descriptor(fd.get(), temporary); !restricted) {
    return abandon(files, fd, temporary, std::move(restricted.error()));
  }
  if (auto single = only_name(fd.get(), temporary); !single) {
    return abandon(files, fd, temporary, std::move(single.error()));
  }
  if (auto written = files.write_all(fd.get(), bytes); !written) {
    return abandon(files, fd, temporary, std::move(written.error()));
  }
  if (auto synced = files.fsync(fd.get()); !synced) {
    return abandon(files, fd, temporary, std::move(synced.error()));
  }
  if (::close(fd.release()) != 0) {
    return abandon(files, fd, temporary, Error{ErrorKind::kIo, os_error_text(last_error())});
  }

  // The replaced content stays reachable through the old link until it has been shredded.
  const auto old = sibling_with_extension(target, "old");
  (void)files.unlink(old);
  const bool linked = !nothing_at(target) && files.link(target, old).has_value();

  if (auto renamed = files.rename(temporary, target); !renamed) {
    if (linked) {
      (void)files.unlink(old);
    }
    (void)files.unlink(temporary);
    return renamed;
  }
  // The rename must be on the disk before the old content is destroyed: after a crash the
  // target's name could otherwise still point at shredded bytes. When the folder cannot be
  // flushed, the old content is released without being overwritten.
  if (auto synced = sync_folder(files, target.parent_path()); !synced) {
    diagnostics::warn("a key file's folder could not be flushed to disk", synced.error().text);
    if (linked) {
      (void)files.unlink(old);
    }
    return {};
  }
  if (linked) {
    (void)remove_file_securely(device, old);
  }
  return {};
}

bool remove_file_securely(DeviceContext& device, const std::filesystem::path& path) {
  FileOps& files = device.files;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) <= kShredLimitBytes) {
    auto opened = files.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    struct stat open_info {};
    if (opened && ::fstat(opened->get(), &open_info) == 0 && S_ISREG(open_info.st_mode) &&
        open_info.st_size > 0 &&
        static_cast<std::uintmax_t>(open_info.st_size) <= kShredLimitBytes) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(open_info.st_size));
      device.random.fill(buffer);
      bool overwritten = overwrite(files, opened->get(), buffer);
      if (overwritten) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        overwritten = overwrite(files, opened->get(), buffer);
      }
      if (overwritten) {
        (void)files.fsync(opened->get());
      }
    }
  }
  (void)files.unlink(path);
  return nothing_at(path);
}

bool remove_passphrase_files(DeviceContext& device) {
  auto legacy = passphrase_file_path(device);
  if (!legacy) {
    return true;
  }
  const auto folder = legacy->parent_path();
  if (folder.empty()) {
    return true;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) {
    return nothing_at(folder);
  }
  std::vector<std::filesystem::path> matches;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(kPassphrasePrefix) && name.ends_with(kPassphraseSuffix)) {
      matches.push_back(folder / std::string(name));
    }
  }
  listing.reset();
  bool all_gone = true;
  for (const auto& match : matches) {
    all_gone = remove_file_securely(device, match) && all_gone;
  }
  return all_gone;
}

Status restrict_file_to_current_account(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    return restrict_failure(path, os_error_text(last_error()));
  }
  return restrict_descriptor(fd.get(), path);
}

void restrict_file_or_warn(const std::filesystem::path& path) {
  if (auto restricted = restrict_file_to_current_account(path); !restricted) {
    diagnostics::warn(restricted.error().text);
  }
}

Result<std::optional<SecretBytes>> read_key_file(const std::filesystem::path& path,
                                                  FileOps& files) {
  auto opened = files.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (!opened) {
    if (nothing_at(path)) {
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
  // The size is only a hint (the file may change while it is read); the bound is enforced on
  // what is read.
  if (static_cast<std::uintmax_t>(info.st_size) > kKeyFileReadLimit) {
    return fail(too_large(path));
  }
  SecretBytes content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      secure_wipe(chunk, sizeof chunk);
      return fail_io(last_error());
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kKeyFileReadLimit) {
      secure_wipe(chunk, sizeof chunk);
      return fail(too_large(path));
    }
    content.append({chunk, static_cast<std::size_t>(n)});
  }
  secure_wipe(chunk, sizeof chunk);
  return std::optional<SecretBytes>(std::move(content));
}

}  // namespace quelt::device
