/*
 * Opens, reads and tightens files through FileOps, judging type and owner by the status of the
 * opened file instead of its path, so that the check concerns the very file used afterwards.
 * read_own_file relies on open_own_file for that check, while tighten_own_folder makes its own and
 * skips whatever fails.
 */
#include "util/own_files.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace quelt {
namespace {

// A status that cannot be read counts as not own, so the caller refuses the file.
bool is_own_regular_file(FileOps& files, File& file) {
  auto status = files.status(file);
  return status && status->type == FileType::kRegular && status->own;
}

Error not_permitted() {
  return Error{ErrorKind::kIo,
               os_error_text(std::make_error_code(std::errc::operation_not_permitted))};
}

Error too_large() {
  return Error{ErrorKind::kIo, os_error_text(std::make_error_code(std::errc::file_too_large))};
}

}  // namespace

Result<File> open_own_file(const std::filesystem::path& path, OpenFlags flags, unsigned mode,
                           FileOps& files) {
  // Left in, the truncate flag would empty the file during the open, before its owner is known.
  auto file = files.open(path, flags & ~kOpenTruncate, mode);
  if (!file) return file;
  if (!is_own_regular_file(files, *file)) return fail(not_permitted());
  if (has(flags, kOpenTruncate)) {
    if (auto cut = files.truncate(*file, 0); !cut) return fail(std::move(cut.error()));
  }
  return file;
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes, FileOps& files) {
  auto file = open_own_file(path, kOpenRead, 0, files);
  if (!file) {
    if (is_not_found(file.error())) return std::optional<std::string>();
    // Any other failure keeps its text but is reported as kIo, whatever its kind was.
    return fail(Error{ErrorKind::kIo, std::move(file.error().text)});
  }
  auto status = files.status(*file);
  if (!status) return fail(std::move(status.error()));
  if (status->size > max_bytes) return fail(too_large());
  // One byte more than allowed shows a file that grew meanwhile.
  std::string text(static_cast<std::size_t>(status->size) + 1, '\0');
  std::size_t at = 0;
  for (;;) {
    // The buffer is full, so the file gave more than its status promised. With a limit of 100 and
    // a status size of 40 the buffer grows 41, 82, 101; filling 101 proves the file too large.
    if (at == text.size()) {
      if (text.size() > max_bytes) return fail(too_large());
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    auto got =
        files.read(*file, {reinterpret_cast<std::uint8_t*>(text.data()) + at, text.size() - at});
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    at += *got;
  }
  text.resize(at);
  return std::optional(std::move(text));
}

void tighten_own_folder(const std::filesystem::path& folder, FileOps& files) {
  auto dir = files.open(folder, kOpenRead | kOpenFolder, 0);
  if (!dir) {
    return;
  }
  auto info = files.status(*dir);
  if (!info || !info->own) {
    return;
  }
  if (info->mode != 0700) {
    (void)files.set_mode(*dir, 0700);
  }
  auto names = files.list(folder);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    auto file = files.open(folder / name, kOpenRead, 0);
    if (!file) {
      continue;
    }
    auto file_info = files.status(*file);
    // Masking keeps the owner's bits as they are instead of forcing one mode: 0644 becomes 0600
    // and 0755 becomes 0700.
    if (file_info && file_info->type == FileType::kRegular && file_info->own &&
        (file_info->mode & 077) != 0) {
      (void)files.set_mode(*file, file_info->mode & 07700);
    }
  }
}

}  // namespace quelt
