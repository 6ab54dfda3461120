#pragma once
// The device's key files in the data folder, and the three ways they are touched:
//
// - writing: through a temporary file beside the target (the target's name with the
//   extension "tmp") that is restricted to this user before any content reaches it, flushed to
//   the disk, then renamed over the target; the folder is flushed after the rename, and the
//   replaced content is shredded through a hard link (extension "old") made just before it;
// - removing: a file of up to 1 MiB is overwritten once with random bytes and once with zeros
//   before it is deleted, unless it has another name (a hard link outside the program's
//   doing), which keeps the content;
// - restricting: the file must be a regular file owned by this user, and is set to mode 0600
//   through its open descriptor (never by name, so a swapped path cannot redirect it).
//
// Symbolic links are never followed. Failures are texts for the page: "cannot resolve local
// data directory", "cannot resolve passphrase directory", the I/O error texts
// ("<message> (os error <code>)") and "could not restrict <path> to the current account:
// <reason>". Shredding and clean-up failures are not reported.
//
// Threads: main thread, one writer per target at a time (writers of one target share the
// temporary and old names).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "device/storage/device_context.hpp"
#include "util/file_ops.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::string_view kIdentityFileName = "device_identity.bin";
inline constexpr std::string_view kWrapKeyFileName = "device_wrap.key";
inline constexpr std::string_view kPassphraseFileName = "device_passphrase.bin";
// Files up to this size are overwritten before they are deleted; larger ones are only deleted.
inline constexpr std::uintmax_t kShredLimitBytes = 1'048'576;
// No key file is larger (the largest, the refresh tokens of many accounts, stays far below):
// a larger one is damaged, is never read into memory, and is never written.
inline constexpr std::size_t kKeyFileReadLimit = std::size_t{4} * 1024 * 1024;

using DeviceIdBytes = std::array<std::uint8_t, 16>;

// `name` inside the data folder, after creating the folder (owner-only) if needed.
Result<std::filesystem::path> device_data_dir(const DeviceContext& device, std::string_view name);
Result<std::filesystem::path> identity_file_path(const DeviceContext& device);
Result<std::filesystem::path> wrap_key_file_path(const DeviceContext& device);
Result<std::filesystem::path> passphrase_file_path(const DeviceContext& device);
// "device_passphrase_<32 lowercase hex digits>.bin" beside the legacy passphrase file.
Result<std::filesystem::path> device_passphrase_file_path(const DeviceContext& device,
                                                          const DeviceIdBytes& device_id);

// The target with the extension of its file name replaced by `extension` ("tmp", "old"); a
// name without a dot, or whose only dot comes first, gets "." + extension appended.
std::filesystem::path sibling_with_extension(const std::filesystem::path& target,
                                             std::string_view extension);

// Replaces the content of `target` by `bytes`; see the top of this file. Whatever is found at
// the temporary name is removed first and the temporary is created exclusively; one that has
// gained a second name is refused ("could not restrict ...: the file has more than one link").
// When the folder cannot be flushed after the rename, the write still counts, and the replaced
// content is released without being overwritten (a crash could otherwise leave neither
// version). More than kKeyFileReadLimit bytes are refused ("key file too large: <name>").
// On failure the target keeps its earlier content and no temporary file is left behind.
Status write_file_atomically(DeviceContext& device, const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes);

// Shreds and deletes the file; true when nothing is left at `path` afterwards. A file that has
// another name as well (a hard link) is deleted without being overwritten: its content is
// that other name's too.
bool remove_file_securely(DeviceContext& device, const std::filesystem::path& path);

// Shreds every stored-passphrase file of the data folder ("device_passphrase*.bin"); true when
// every one of them is gone.
bool remove_passphrase_files(DeviceContext& device);

Status restrict_file_to_current_account(const std::filesystem::path& path,
                                        FileOps& files = system_file_ops());
// The same, but a failure only logs a warning.
void restrict_file_or_warn(const std::filesystem::path& path, FileOps& files = system_file_ops());

// Nothing is at `path`, not even a dangling link (any other failure to look counts as something).
bool nothing_at(FileOps& files, const std::filesystem::path& path);
// Something is at `path`, a dangling link included (a failure to look counts as nothing).
bool something_at(FileOps& files, const std::filesystem::path& path);

// The whole content of a key file, read without following a symbolic link. Nothing when the
// file does not exist; an I/O error text (kind kIo) when it exists but cannot be read, or is not
// a regular file; "key file too large: <name>" (kind kInvalidInput: damaged content) when it
// holds more than kKeyFileReadLimit bytes, which are never read into memory.
Result<std::optional<SecretBytes>> read_key_file(const std::filesystem::path& path,
                                                 FileOps& files = system_file_ops());

}  // namespace quelt::device
