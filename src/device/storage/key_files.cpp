#include "device/storage/key_files.hpp"

#include <string>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/diagnostics.hpp"
#include "util/path_text.hpp"

namespace quelt::device {
namespace {

constexpr std::string_view kPassphrasePrefix = "device_passphrase";
constexpr std::string_view kPassphraseSuffix = ".bin";

std::unexpected<Error> restrict_failure(const std::filesystem::path& path, std::string_view why) {
  return fail("could not restrict " + path_text(path).value_or(path.string()) +
                  " to the current account: " + std::string(why),
              ErrorKind::kIo);
}

// The restriction, on the open file so that the checked file is the changed one.
Status restrict_open_file(FileOps& files, File& file, const std::filesystem::path& path) {
  auto info = files.status(file);
  if (!info) {
    return restrict_failure(path, info.error().text);
  }
  if (info->type != FileType::kRegular) {
    return restrict_failure(path, "not a regular file");
  }
  if (!info->own) {
    return restrict_failure(path, "owned by another account");
  }
  if (auto restricted = files.restrict_to_owner(file, path); !restricted) {
    return restrict_failure(path, restricted.error().text);
  }
  return {};
}

bool overwrite(FileOps& files, File& file, std::span<const std::uint8_t> bytes) {
  return files.seek(file, 0) && files.write_all(file, bytes);
}

// The temporary file must have no name but its own.
Status only_name(FileOps& files, File& file, const std::filesystem::path& path) {
  auto info = files.status(file);
  if (!info) {
    return restrict_failure(path, info.error().text);
  }
  if (info->links != 1) {
    return restrict_failure(path, "the file has more than one link");
  }
  return {};
}

// A name for a message; the system's form where it is not text.
std::string file_name_text(const std::filesystem::path& path) {
  return path_text(path.filename()).value_or(path.filename().string());
}

Error too_large(const std::filesystem::path& path) {
  return Error{ErrorKind::kInvalidInput, "key file too large: " + file_name_text(path)};
}

// Closes the temporary file, removes it and answers `failure`.
Status abandon(FileOps& files, File& file, const std::filesystem::path& temporary, Error failure) {
  file.reset();
  (void)files.unlink(temporary);
  return fail(std::move(failure));
}

}  // namespace

bool nothing_at(FileOps& files, const std::filesystem::path& path) {
  auto info = files.status(path);
  return !info && is_not_found(info.error());
}

bool something_at(FileOps& files, const std::filesystem::path& path) {
  return files.status(path).has_value();
}

Result<std::filesystem::path> device_data_dir(const DeviceContext& device, std::string_view name) {
  auto folder = device.data.app_data_dir();
  if (!folder) {
    return fail("cannot resolve local data directory", ErrorKind::kUnavailable);
  }
  if (auto made = create_private_folder(*folder, device.files); !made) {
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
  auto opened = files.open(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, 0600);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  File file = std::move(*opened);
  // Restricted before any byte of the new content reaches it.
  if (auto restricted = restrict_open_file(files, file, temporary); !restricted) {
    return abandon(files, file, temporary, std::move(restricted.error()));
  }
  if (auto single = only_name(files, file, temporary); !single) {
    return abandon(files, file, temporary, std::move(single.error()));
  }
  if (auto written = files.write_all(file, bytes); !written) {
    return abandon(files, file, temporary, std::move(written.error()));
  }
  if (auto synced = files.flush(file); !synced) {
    return abandon(files, file, temporary, std::move(synced.error()));
  }
  if (auto closed = files.close(file); !closed) {
    return abandon(files, file, temporary, std::move(closed.error()));
  }

  // The replaced content stays reachable through the old link until it has been shredded.
  const auto old = sibling_with_extension(target, "old");
  (void)files.unlink(old);
  const bool linked = !nothing_at(files, target) && files.link(target, old).has_value();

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
  // A file with another name (a backup made with a hard link) shares its content with that
  // name: it is only unlinked, or the copy would be destroyed with it.
  const auto worth_shredding = [](const Result<FileStatus>& info) {
    return info && info->type == FileType::kRegular && info->links == 1 && info->size > 0 &&
           info->size <= kShredLimitBytes;
  };
  if (worth_shredding(files.status(path))) {
    auto opened = files.open(path, kOpenWrite, 0);
    if (opened && worth_shredding(files.status(*opened))) {
      const auto size = files.status(*opened)->size;
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
      device.random.fill(buffer);
      bool overwritten = overwrite(files, *opened, buffer);
      if (overwritten) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        overwritten = overwrite(files, *opened, buffer);
      }
      if (overwritten) {
        (void)files.flush(*opened);
      }
    }
  }
  (void)files.unlink(path);
  return nothing_at(files, path);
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
  auto listing = device.files.list(folder);
  if (!listing) {
    return nothing_at(device.files, folder);
  }
  std::vector<std::filesystem::path> matches;
  for (const auto& entry : *listing) {
    // A name that is not text is none of the passphrase files.
    const auto name = path_text(entry);
    if (name && name->starts_with(kPassphrasePrefix) && name->ends_with(kPassphraseSuffix)) {
      matches.push_back(folder / entry);
    }
  }
  bool all_gone = true;
  for (const auto& match : matches) {
    all_gone = remove_file_securely(device, match) && all_gone;
  }
  return all_gone;
}

Status restrict_file_to_current_account(const std::filesystem::path& path, FileOps& files) {
  auto file = files.open(path, kOpenRead, 0);
  if (!file) {
    return restrict_failure(path, file.error().text);
  }
  return restrict_open_file(files, *file, path);
}

void restrict_file_or_warn(const std::filesystem::path& path, FileOps& files) {
  if (auto restricted = restrict_file_to_current_account(path, files); !restricted) {
    diagnostics::warn(restricted.error().text);
  }
}

Result<std::optional<SecretBytes>> read_key_file(const std::filesystem::path& path,
                                                 FileOps& files) {
  auto opened = files.open(path, kOpenRead, 0);
  if (!opened) {
    if (nothing_at(files, path)) {
      return std::optional<SecretBytes>();
    }
    return fail(std::move(opened.error().text), ErrorKind::kIo);
  }
  auto info = files.status(*opened);
  if (!info) {
    return fail(std::move(info.error().text), ErrorKind::kIo);
  }
  if (info->type != FileType::kRegular) {
    return fail("not a regular file: " + file_name_text(path), ErrorKind::kIo);
  }
  // The size is only a hint (the file may change while it is read); the bound is enforced on
  // what is read.
  if (info->size > kKeyFileReadLimit) {
    return fail(too_large(path));
  }
  SecretBytes content;
  content.reserve(static_cast<std::size_t>(info->size));
  std::uint8_t chunk[4096];
  for (;;) {
    auto got = files.read(*opened, chunk);
    if (!got) {
      secure_wipe(chunk, sizeof chunk);
      return fail(std::move(got.error().text), ErrorKind::kIo);
    }
    const std::size_t n = *got;
    if (n == 0) break;
    if (content.size() + n > kKeyFileReadLimit) {
      secure_wipe(chunk, sizeof chunk);
      return fail(too_large(path));
    }
    content.append({chunk, n});
  }
  secure_wipe(chunk, sizeof chunk);
  return std::optional<SecretBytes>(std::move(content));
}

}  // namespace quelt::device
