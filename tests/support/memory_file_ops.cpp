/*
 * Keeps a file system in memory behind the FileOps calls. Names lead from a root through folder
 * entries to shared nodes, and an open file is a Handle with its own reference to a node, so
 * content outlives the names that led to it. Path calls resolve through find and file calls
 * through handle_of, both of which expect the caller to hold the tree's one lock. Modes are stored
 * and reported but do not decide whether an open succeeds. The two helpers at the end use only the
 * FileOps interface.
 */
#include "support/memory_file_ops.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quelt::testing {

struct MemoryFileOps::Node {
  using Name = std::filesystem::path::string_type;

  FileType type = FileType::kRegular;
  std::vector<std::uint8_t> content;              // a regular file's
  std::map<Name, std::shared_ptr<Node>> entries;  // a folder's
  std::filesystem::path target;                   // a symbolic link's
  // How many names lead to this file: 1 when created, 2 after link, 1 again after unlink, and 0
  // for an unlinked file that is still open.
  std::uintmax_t links = 1;
  unsigned mode = 0600;
  // set_owned clears this to play a file of another account; set_mode then refuses.
  bool own = true;

  static std::shared_ptr<Node> folder(unsigned mode) {
    auto node = std::make_shared<Node>();
    node->type = FileType::kFolder;
    node->mode = mode;
    return node;
  }
};

// The state shared by the backend and its open files, all guarded by lock. The handles are plain
// pointers: a Handle owns a reference to the tree, so owning references back would form a cycle
// that is never freed.
struct MemoryFileOps::Tree {
  std::mutex lock;
  std::map<std::filesystem::path::string_type, std::shared_ptr<Node>> roots;
  std::set<Handle*> handles;
};

struct MemoryFileOps::Handle {
  std::shared_ptr<Tree> tree;
  std::shared_ptr<Node> node;
  OpenFlags flags{};
  std::uintmax_t position = 0;

  // The access is compared as a whole value: kOpenReadWrite equals neither kOpenWrite nor
  // kOpenRead, so such a handle both reads and writes.
  bool reads() const { return (flags & kOpenAccessMask) != kOpenWrite; }
  bool writes() const { return (flags & kOpenAccessMask) != kOpenRead; }
};

// Where a path leads: the folder holding the last name, and what is there under it (if anything).
struct MemoryFileOps::Place {
  // For a root, folder and node are both the root itself and the name is empty; rename tells a
  // root by that.
  std::shared_ptr<Node> folder;
  Node::Name name;
  std::shared_ptr<Node> node;
  // Where folder lies once links on the way were followed; relative link targets are resolved
  // against it.
  std::filesystem::path folder_path;
};

MemoryFileOps::MemoryFileOps() : tree_(std::make_shared<Tree>()) {}

// Files still open keep the tree alive; they are freed by their closers.
MemoryFileOps::~MemoryFileOps() = default;

// Both codes count as not found: a path is just as absent when a name on its way is missing as
// when it is a regular file.
std::unexpected<Error> MemoryFileOps::failure(std::errc code) {
  Error error{ErrorKind::kIo, os_error_text(std::make_error_code(code))};
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    error.kind = ErrorKind::kNotFound;
  }
  return fail(std::move(error));
}

// A link reports the length of its target path as its size. A folder reports 2 links however many
// subfolders it has, since node.links is kept for files only.
FileStatus MemoryFileOps::status_of(const Node& node) {
  FileStatus status;
  status.type = node.type;
  switch (node.type) {
    case FileType::kRegular:
      status.size = node.content.size();
      break;
    case FileType::kLink:
      status.size = node.target.native().size();
      break;
    default:
      break;
  }
  status.links = node.type == FileType::kFolder ? 2 : node.links;
  status.own = node.own;
  status.mode = node.mode;
  return status;
}

// The closer given to each File. It takes the lock itself, so it must not run while the lock is
// held. The handle leaves the set before it is deleted, so that handle_of cannot accept a freed
// one.
void MemoryFileOps::close_handle(File::Native native) noexcept {
  auto* handle = reinterpret_cast<Handle*>(native);
  const auto tree = handle->tree;
  {
    std::lock_guard guard(tree->lock);
    tree->handles.erase(handle);
  }
  delete handle;
}

Result<MemoryFileOps::Handle*> MemoryFileOps::handle_of(const File& file) const {
  auto* handle = reinterpret_cast<Handle*>(file.native());
  // The pointer is looked up before anything dereferences it, so a File of another backend gets an
  // error instead of being read as a Handle.
  if (!file || !tree_->handles.contains(handle)) {
    return failure(std::errc::bad_file_descriptor);
  }
  return handle;
}

// Walks the path name by name. A missing last name is a success with a null node, which is what
// the creating calls need; a missing name before it is an error. A link as the last name is
// followed only with follow_last, links before it in any case.
Result<MemoryFileOps::Place> MemoryFileOps::find(const std::filesystem::path& path,
                                                 bool follow_last, int depth) {
  // Ends loops: a link that leads to itself raises the depth by one each round and fails at 41.
  if (depth > 40) {
    return failure(std::errc::too_many_symbolic_link_levels);
  }
  const auto normal = path.lexically_normal();
  // A root is made at its first use, so no path fails for want of one. Relative paths share the
  // root under the empty key, since there is no current folder.
  auto& root = tree_->roots[normal.root_path().native()];
  if (!root) {
    root = Node::folder(0755);
  }
  std::vector<Node::Name> names;
  for (const auto& part : normal.relative_path()) {
    // After lexically_normal a ".." is left only at the front of a relative path; dropping it
    // keeps the walk inside the root. The empty part after a trailing slash goes too, so /a/b/ and
    // /a/b both give a, b.
    if (!part.empty() && part != "." && part != "..") {
      names.push_back(part.native());
    }
  }
  if (names.empty()) {
    return Place{root, {}, root, normal.root_path()};
  }
  auto folder = root;
  std::filesystem::path folder_path = normal.root_path();
  for (std::size_t i = 0;; ++i) {
    const auto found = folder->entries.find(names[i]);
    auto node = found == folder->entries.end() ? nullptr : found->second;
    const bool last = i + 1 == names.size();
    if (node && node->type == FileType::kLink && (!last || follow_last)) {
      const auto target = node->target.is_absolute() ? node->target : folder_path / node->target;
      auto reached = find(target, true, depth + 1);
      // For the last name the answer is the target's place, even with a null node, so an open that
      // follows a dangling link and may create makes the file at the target.
      if (!reached || last) {
        return reached;
      }
      if (!reached->node) {
        return failure(std::errc::no_such_file_or_directory);
      }
      node = reached->node;
      // With /a/l leading to ../b, the walk of /a/l/f goes on from /b, so a relative link found
      // there is resolved against /b and not /a/l.
      folder_path = reached->folder_path / reached->name;
    } else if (last) {
      return Place{folder, names[i], node, folder_path};
    } else if (!node) {
      return failure(std::errc::no_such_file_or_directory);
    } else {
      folder_path /= names[i];
    }
    if (node->type != FileType::kFolder) {
      return failure(std::errc::not_a_directory);
    }
    folder = node;
  }
}

// Runs act on the file's handle under the lock, or answers the failure in act's own result type.
// The mutex is not recursive, so act must not call a method that locks.
template <typename Act>
auto MemoryFileOps::on_handle(const File& file, Act act) {
  std::lock_guard guard(tree_->lock);
  auto handle = handle_of(file);
  using Answer = decltype(act(**handle));
  if (!handle) {
    return Answer(fail(std::move(handle.error())));
  }
  return act(**handle);
}

// The same for a path. A missing last name is an error here, so act can use place.node unchecked.
template <typename Act>
auto MemoryFileOps::on_entry(const std::filesystem::path& path, bool follow_last, Act act) {
  std::lock_guard guard(tree_->lock);
  auto place = find(path, follow_last);
  using Answer = decltype(act(*place));
  if (!place) {
    return Answer(fail(std::move(place.error())));
  }
  if (!place->node) {
    return Answer(failure(std::errc::no_such_file_or_directory));
  }
  return act(*place);
}

Result<File> MemoryFileOps::open(const std::filesystem::path& path, OpenFlags flags,
                                 unsigned mode) {
  std::lock_guard guard(tree_->lock);
  const bool exclusive = has(flags, kOpenCreate) && has(flags, kOpenExclusive);
  // An exclusive create does not follow a last link, so even a dangling one counts as an existing
  // file.
  auto place = find(path, has(flags, kOpenFollowLink) && !exclusive);
  if (!place) {
    return fail(std::move(place.error()));
  }
  const auto access = flags & kOpenAccessMask;
  const bool writes = access == kOpenWrite || access == kOpenReadWrite;
  auto node = place->node;
  if (node) {
    if (exclusive) {
      return failure(std::errc::file_exists);
    }
    if (node->type == FileType::kLink) {
      return failure(std::errc::too_many_symbolic_link_levels);  // what O_NOFOLLOW answers
    }
    if (node->type == FileType::kFolder && writes) {
      return failure(std::errc::is_a_directory);
    }
    if (node->type != FileType::kFolder && has(flags, kOpenFolder)) {
      return failure(std::errc::not_a_directory);
    }
    // Comes after the refusals, so a failed open leaves the content alone. Opening for reading
    // with kOpenTruncate clears nothing.
    if (node->type == FileType::kRegular && writes && has(flags, kOpenTruncate)) {
      node->content.clear();
    }
  } else {
    if (!has(flags, kOpenCreate)) {
      return failure(std::errc::no_such_file_or_directory);
    }
    if (has(flags, kOpenFolder)) {
      return failure(std::errc::invalid_argument);
    }
    node = std::make_shared<Node>();
    // For example 0666 becomes 0644, while 0600 stays as it is.
    node->mode = mode & 0777U & ~022U;  // a usual umask
    place->folder->entries[place->name] = node;
  }
  // The File owns the handle through close_handle; the set only records that it is open.
  auto* handle = new Handle{tree_, node, flags, 0};
  tree_->handles.insert(handle);
  return File(reinterpret_cast<File::Native>(handle), &close_handle);
}

Result<std::size_t> MemoryFileOps::read(File& file, std::span<std::uint8_t> into) {
  return on_handle(file, [&](Handle& open) -> Result<std::size_t> {
    if (open.node->type == FileType::kFolder) {
      return failure(std::errc::is_a_directory);
    }
    if (!open.reads()) {
      return failure(std::errc::bad_file_descriptor);
    }
    const auto& content = open.node->content;
    // A seek or a truncation can leave the position past the end. Answering 0 here also keeps the
    // subtraction below from wrapping around.
    if (open.position >= content.size()) {
      return std::size_t{0};
    }
    // With 10 bytes of content, position 8 and room for 4, this reads 2; the next read answers 0.
    const auto n = std::min<std::uintmax_t>(into.size(), content.size() - open.position);
    std::memcpy(into.data(), content.data() + open.position, static_cast<std::size_t>(n));
    open.position += n;
    return static_cast<std::size_t>(n);
  });
}

Status MemoryFileOps::write_all(File& file, std::span<const std::uint8_t> bytes) {
  return on_handle(file, [&](Handle& open) -> Status {
    if (!open.writes()) {
      return failure(std::errc::bad_file_descriptor);
    }
    auto& content = open.node->content;
    // Done at every write, so an appending handle ignores earlier seeks and lands after what other
    // handles added.
    if (has(open.flags, kOpenAppend)) {
      open.position = content.size();
    }
    // With 3 bytes of content and position 5, writing 2 bytes gives end 7, and bytes 3 and 4 are
    // zero. Content beyond end is kept: a short write over a longer file does not cut it.
    const auto end = static_cast<std::size_t>(open.position) + bytes.size();
    if (content.size() < end) {
      content.resize(end);  // a gap after a seek past the end reads as zeros
    }
    std::copy(bytes.begin(), bytes.end(),
              content.begin() + static_cast<std::ptrdiff_t>(open.position));
    open.position = end;
    return {};
  });
}

Status MemoryFileOps::seek(File& file, std::uintmax_t offset) {
  return on_handle(file, [&](Handle& open) -> Status {
    // Any offset is accepted; the content does not grow until something is written there.
    open.position = offset;
    return {};
  });
}

Status MemoryFileOps::truncate(File& file, std::uintmax_t size) {
  return on_handle(file, [&](Handle& open) -> Status {
    if (!open.writes() || open.node->type != FileType::kRegular) {
      return failure(std::errc::invalid_argument);
    }
    // Growing fills with zeros. The position stays where it was, in this handle and in others on
    // the same node.
    open.node->content.resize(static_cast<std::size_t>(size));
    return {};
  });
}

Status MemoryFileOps::flush(File& file) {
  // Memory needs no flushing; what is left is the check that the handle is known, which close
  // builds on.
  return on_handle(file, [](Handle&) -> Status { return {}; });
}

Status MemoryFileOps::close(File& file) {
  // flush has let go of the lock by the time close_handle takes it. When the handle is unknown,
  // the file is not released.
  if (auto known = flush(file); !known) {
    return known;
  }
  close_handle(file.release());
  return {};
}

Result<FileStatus> MemoryFileOps::status(File& file) {
  return on_handle(file, [](Handle& open) -> Result<FileStatus> { return status_of(*open.node); });
}

// A link as the last name is described itself, not its target.
Result<FileStatus> MemoryFileOps::status(const std::filesystem::path& path) {
  return on_entry(path, false,
                  [](Place& place) -> Result<FileStatus> { return status_of(*place.node); });
}

Status MemoryFileOps::set_mode(File& file, unsigned mode) {
  return on_handle(file, [&](Handle& open) -> Status {
    if (!open.node->own) {
      return failure(std::errc::operation_not_permitted);
    }
    // No umask here, unlike at creation: the mode is taken as given, with the three bits above the
    // permissions.
    open.node->mode = mode & 07777U;
    return {};
  });
}

// Fails for a file that set_owned gave away, through the check in set_mode.
Status MemoryFileOps::restrict_to_owner(File& file, const std::filesystem::path& /*path*/) {
  return set_mode(file, 0600);
}

// A name already taken answers success and keeps its entry and mode, so put_file can call this for
// every parent. The parent itself must exist.
Status MemoryFileOps::create_folder(const std::filesystem::path& path, unsigned mode) {
  std::lock_guard guard(tree_->lock);
  auto place = find(path, false);
  if (!place) {
    return fail(std::move(place.error()));
  }
  if (!place->node) {
    place->folder->entries[place->name] = Node::folder(mode & 0777U & ~022U);  // a usual umask
  }
  return {};
}

// Follows a link to a folder. The answer holds bare names, not paths, in the order of the map.
Result<std::vector<std::filesystem::path>> MemoryFileOps::list(const std::filesystem::path& path) {
  return on_entry(path, true, [](Place& place) -> Result<std::vector<std::filesystem::path>> {
    if (place.node->type != FileType::kFolder) {
      return failure(std::errc::not_a_directory);
    }
    std::vector<std::filesystem::path> names;
    for (const auto& [name, node] : place.node->entries) {
      names.emplace_back(name);
    }
    return names;
  });
}

// Both names share one node, so a change of content or mode through one shows under the other. A
// symbolic link is linked itself, not its target.
Status MemoryFileOps::link(const std::filesystem::path& existing,
                           const std::filesystem::path& created) {
  std::lock_guard guard(tree_->lock);
  auto from = find(existing, false);
  if (!from) {
    return fail(std::move(from.error()));
  }
  if (!from->node) {
    return failure(std::errc::no_such_file_or_directory);
  }
  if (from->node->type == FileType::kFolder) {
    return failure(std::errc::operation_not_permitted);
  }
  auto to = find(created, false);
  if (!to) {
    return fail(std::move(to.error()));
  }
  if (to->node) {
    return failure(std::errc::file_exists);
  }
  to->folder->entries[to->name] = from->node;
  ++from->node->links;
  return {};
}

// Every check comes before the first change, so a failed rename leaves both names as they were.
// Links as last names are moved or replaced themselves.
Status MemoryFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard guard(tree_->lock);
  auto source = find(from, false);
  if (!source) {
    return fail(std::move(source.error()));
  }
  if (!source->node) {
    return failure(std::errc::no_such_file_or_directory);
  }
  if (source->name.empty()) {
    return failure(std::errc::device_or_resource_busy);
  }
  auto target = find(to, false);
  if (!target) {
    return fail(std::move(target.error()));
  }
  const auto& moved = source->node;
  if (target->node == moved) {
    return {};  // two names of one file: nothing to do
  }
  if (moved->type == FileType::kFolder) {
    // From /a to /a/b the relative path is b, which is refused: the folder would become its own
    // entry, cut off from the root. From /a to /c it is ../c, which passes.
    const auto inner = to.lexically_normal().lexically_relative(from.lexically_normal());
    if (!inner.empty() && *inner.begin() != "..") {
      return failure(std::errc::invalid_argument);  // into itself
    }
  }
  if (const auto& replaced = target->node) {
    if (moved->type == FileType::kFolder && replaced->type != FileType::kFolder) {
      return failure(std::errc::not_a_directory);
    }
    if (moved->type != FileType::kFolder && replaced->type == FileType::kFolder) {
      return failure(std::errc::is_a_directory);
    }
    if (replaced->type == FileType::kFolder && !replaced->entries.empty()) {
      return failure(std::errc::directory_not_empty);
    }
    // The replaced file loses this name only; another name or an open handle still keeps its
    // content.
    --replaced->links;
  }
  // A file already open stays attached to the moved node, so its handle works on under the new
  // name.
  auto node = moved;
  source->folder->entries.erase(source->name);
  target->folder->entries[target->name] = std::move(node);
  return {};
}

// Removes the name, and of a link the link itself. The content goes with the last name and the
// last open handle.
Status MemoryFileOps::unlink(const std::filesystem::path& path) {
  return on_entry(path, false, [](Place& place) -> Status {
    if (place.node->type == FileType::kFolder) {
      return failure(std::errc::is_a_directory);
    }
    --place.node->links;
    place.folder->entries.erase(place.name);
    return {};
  });
}

Status MemoryFileOps::remove_folder(const std::filesystem::path& path) {
  // A link to a folder is not followed, so it is refused as not a folder.
  return on_entry(path, false, [](Place& place) -> Status {
    if (place.node->type != FileType::kFolder) {
      return failure(std::errc::not_a_directory);
    }
    if (!place.node->entries.empty()) {
      return failure(std::errc::directory_not_empty);
    }
    if (!place.folder) {
      return failure(std::errc::device_or_resource_busy);  // a root
    }
    place.folder->entries.erase(place.name);
    return {};
  });
}

Status MemoryFileOps::make_symbolic_link(const std::filesystem::path& path,
                                         const std::filesystem::path& target) {
  std::lock_guard guard(tree_->lock);
  auto place = find(path, false);
  if (!place) {
    return fail(std::move(place.error()));
  }
  if (place->node) {
    return failure(std::errc::file_exists);
  }
  auto node = std::make_shared<Node>();
  node->type = FileType::kLink;
  // Stored as given and resolved by find at each use, so the target may be missing or made later.
  node->target = target;
  node->mode = 0777;
  place->folder->entries[place->name] = std::move(node);
  return {};
}

// For tests: changes what status reports and whether set_mode and restrict_to_owner succeed;
// opening and writing are not affected.
Status MemoryFileOps::set_owned(const std::filesystem::path& path, bool own) {
  return on_entry(path, false, [&](Place& place) -> Status {
    place.node->own = own;
    return {};
  });
}

// Counts handles not yet closed, so a test can see whether the code under test left a file open.
std::size_t MemoryFileOps::open_files() const {
  std::lock_guard guard(tree_->lock);
  return tree_->handles.size();
}

// For /a/b/c.txt this makes /a, then /a/b, then writes the file. It closes explicitly so that an
// error in closing is answered too.
Status put_file(FileOps& files, const std::filesystem::path& path, std::string_view content,
                unsigned mode) {
  auto folder = path.root_path();
  for (const auto& part : path.relative_path().parent_path()) {
    folder /= part;
    if (auto made = files.create_folder(folder, 0700); !made) return made;
  }
  auto file = files.open(path, kOpenWrite | kOpenCreate | kOpenTruncate, mode);
  if (!file) return fail(std::move(file.error()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  if (auto written = files.write_all(*file, {bytes, content.size()}); !written) return written;
  return files.close(*file);
}

// Reads until a read answers 0: 1000 bytes come as 512, 488 and 0. An error on the way answers the
// error, not the part read so far.
Result<std::string> read_whole(FileOps& files, const std::filesystem::path& path) {
  auto file = files.open(path, kOpenRead);
  if (!file) return fail(std::move(file.error()));
  std::string content;
  std::uint8_t chunk[512];
  for (;;) {
    auto got = files.read(*file, chunk);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    content.append(reinterpret_cast<const char*>(chunk), *got);
  }
  return content;
}

}  // namespace quelt::testing
